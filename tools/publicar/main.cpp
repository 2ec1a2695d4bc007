// mf-publicar: publishes the sample release of the game into a folder laid out like the depot's
// keys, or prints the pinned digests of its five pinned files as CMake settings.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "muestra.hpp"

namespace {

// Printed to stdout for --help and to stderr after a usage error. The defaults it quotes (version
// 1, 24 blocks, 64K, seed 1) repeat the initialisers of Opciones, so change both together.
constexpr std::string_view kUso =
    "uso: mf-publicar --salida CARPETA [--version 1|2] [--bloques N | --total TAMAÑO]\n"
    "                 [--tam-bloque TAMAÑO] [--semilla N] [--plano]\n"
    "     mf-publicar --pines\n"
    "\n"
    "  --salida CARPETA    carpeta de la publicación (blocks/, blocks/index.mf, archivos sueltos)\n"
    "  --version N         1 (por omisión) o 2, la actualización de la 1\n"
    "  --bloques N         bloques de la versión 1 (por omisión 24)\n"
    "  --total TAMAÑO      en lugar de --bloques: los bloques justos para ese tamaño, el último más corto\n"
    "  --tam-bloque TAMAÑO bytes por bloque (por omisión 64K)\n"
    "  --semilla N         varía el contenido de los bloques (por omisión 1)\n"
    "  --plano             blocks/index.mf en JSON sin cifrar\n"
    "  --pines             escribe los digests fijados como ajustes de CMake (cmake/pines.cmake)\n"
    "TAMAÑO: bytes, o con sufijo K, M o G (KiB, MiB, GiB).\n";

// Accepts plain decimal digits only: from_chars takes no leading space or sign for an unsigned
// type and reports overflow through ec. The end pointer check rejects trailing text, so "12x"
// fails instead of giving 12.
std::optional<std::uint64_t> numero(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "65536", "64K", "4M", "2G" (also "64KiB" ...), binary multiples.
std::optional<std::uint64_t> tamano(std::string_view s) {
  int desplazar = 0;
  // Dropping "iB" first reduces "64KiB" to "64K", so the switch needs to look at just one unit
  // letter.
  if (s.ends_with("iB")) s.remove_suffix(2);
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
        desplazar = 10;
        break;
      case 'M':
        desplazar = 20;
        break;
      case 'G':
        desplazar = 30;
        break;
      default:
        break;
    }
    if (desplazar) s.remove_suffix(1);
  }
  auto v = numero(s);
  // Bits shifted out at the top would be lost silently, so the limit is tested before shifting.
  // For "G" the largest accepted number is UINT64_MAX >> 30 = 17179869183; "4M" gives 4 << 20 =
  // 4194304.
  if (!v || (desplazar && *v > (UINT64_MAX >> desplazar))) return std::nullopt;
  return *v << desplazar;
}

// Exit status 2 marks a bad command line; a failure while publishing returns 1.
int error_de_uso(const std::string& mensaje) {
  fmt::print(stderr, "mf-publicar: {}\n\n{}", mensaje, kUso);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mf::publicar::Opciones o;
  std::string salida;
  bool pines = false, con_bloques = false;
  // Options are handled left to right, so a repeated one overwrites its earlier value and --help
  // ends the run as soon as it is reached.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--ayuda" || a == "--help") {
      fmt::print("{}", kUso);
      return 0;
    }
    if (a == "--pines") {
      pines = true;
      continue;
    }
    if (a == "--plano") {
      o.plano = true;
      continue;
    }
    constexpr std::string_view kConValor[] = {"--salida",  "--version",    "--bloques",
                                              "--semilla", "--tam-bloque", "--total"};
    // Checked before looking for a value, so an unknown option in last place is reported as
    // unknown and not as lacking its value.
    if (std::ranges::find(kConValor, a) == std::end(kConValor))
      return error_de_uso(fmt::format("opción desconocida: {}", a));
    if (i + 1 >= argc) return error_de_uso(fmt::format("{}: falta su valor", a));
    const std::string_view v = argv[++i];
    auto mal = [&] { return error_de_uso(fmt::format("{} {}: valor no válido", a, v)); };
    if (a == "--salida") {
      if (v.empty()) return mal();
      salida = v;
    } else if (a == "--version" || a == "--bloques" || a == "--semilla") {
      auto n = numero(v);
      if (!n) return mal();
      (a == "--version" ? o.version : a == "--bloques" ? o.bloques : o.semilla) = *n;
      // o.bloques starts at 24, so its value cannot tell whether --bloques was given; this flag
      // can, and the clash with --total depends on it.
      con_bloques = con_bloques || a == "--bloques";
    } else if (a == "--tam-bloque" || a == "--total") {
      auto n = tamano(v);
      if (!n) return mal();
      if (a == "--total")
        o.total = *n;
      else
        o.tam_bloque = *n;
    }
  }

  // Comes before the --salida check because printing the digests needs no output folder.
  if (pines) {
    fmt::print("{}", mf::publicar::lineas_pines());
    return 0;
  }
  if (salida.empty()) return error_de_uso("falta --salida");
  if (con_bloques && o.total) return error_de_uso("--bloques y --total no van juntos");
  // publicar validates too, but checking here gives a bad option the usage text and status 2.
  if (auto r = mf::publicar::validar(o); !r) return error_de_uso(r.error().completo());

  auto r = mf::publicar::publicar(o, salida);
  if (!r) {
    fmt::print(stderr, "mf-publicar: {}\n", r.error().completo());
    return 1;
  }
  fmt::print("versión {}: {} bloques ({} bytes), {} archivos sueltos, en {}\n", o.version, r->bloques, r->bytes_bloques,
             r->sueltos, salida);
  return 0;
}
