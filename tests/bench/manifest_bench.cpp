// The manifest load: its rate against a general JSON parser on the same text, and its peak memory
// against what the bytes and the kept records need. Not run by ctest (scripts/bench-manifest.sh).
//
//   bench_manifest carga [BLOCKS=400000] [ROUNDS=5]
//     writes a manifest laid out as mf-publicar writes it (pretty JSON, a 64-digit digest per block,
//     one file entry per 100 blocks), plain and enciphered, and loads each as the status query does
//     (whole file, files checked and not kept), rounds interleaved with simdjson's DOM parse of the
//     plain text when the benchmark was built with it. Prints MB/s (10^6 bytes/s) of the best round
//     and the ratios engine / simdjson of the same run.
//   bench_manifest memoria bloques|archivos [COUNT]
//     a manifest of COUNT blocks (default 16M), or of COUNT file entries that the engine does not
//     keep and 1000 blocks (default 12.5M); loaded in a child process of its own, whose peak RSS
//     (VmHWM) above its RSS before the load is set against the file's size plus 1.5 times the
//     records kept (blocks × their record size), and less those records: what the reading itself
//     holds (its windows).

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mf/crypt/blake3.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"
#include "mf/engine/manifest/manifest.hpp"

#ifdef MF_CON_SIMDJSON
#include <simdjson.h>
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

// Writes the manifest piece by piece (it may be larger than one would want to hold), laid out as
// the pretty writer lays it out; enciphered on the way when asked.
class Salida {
 public:
  Salida(const fs::path& ruta, bool cifrar) : f_(std::fopen(ruta.c_str(), "wb")), cifrar_(cifrar) {}
  ~Salida() {
    vaciar();
    std::fclose(f_);
  }
  Salida(const Salida&) = delete;
  Salida& operator=(const Salida&) = delete;
  fmt::memory_buffer& b() { return b_; }
  void quizas_vaciar() {
    if (b_.size() > (1 << 20)) vaciar();
  }
  std::uint64_t bytes() const { return escritos_ + b_.size(); }

 private:
  void vaciar() {
    if (cifrar_)
      mf::crypt::apply_keystream(mf::crypt::kClaveManifest, escritos_, std::span<char>(b_.data(), b_.size()));
    std::fwrite(b_.data(), 1, b_.size(), f_);
    escritos_ += b_.size();
    b_.clear();
  }
  std::FILE* f_;
  bool cifrar_;
  fmt::memory_buffer b_;
  std::uint64_t escritos_ = 0;
};

std::string digest_de(std::uint64_t i) {
  const std::string semilla = std::to_string(i);
  return mf::crypt::hash_hex(semilla);
}

// Returns the file's size.
std::uint64_t escribir_manifest(const fs::path& ruta, std::uint64_t bloques, std::uint64_t archivos, bool cifrar) {
  Salida s(ruta, cifrar);
  auto out = std::back_inserter(s.b());
  fmt::format_to(out, "{{\n  \"version\": 1,\n  \"block_size\": 65536,\n  \"total_size\": {},\n  \"files\": [",
                 bloques * 65536);
  for (std::uint64_t i = 0; i < archivos; ++i) {
    fmt::format_to(out,
                   "{}\n    {{\n      \"path\": \"datos/paquete-{:08}.pak\",\n      \"offset\": {},\n      \"size\": "
                   "{},\n      \"hash\": \"{}\"\n    }}",
                   i ? "," : "", i, i * 4096, 4096, digest_de(i));
    s.quizas_vaciar();
  }
  fmt::format_to(out, "{}],\n  \"blocks\": [", archivos ? "\n  " : "");
  for (std::uint64_t i = 0; i < bloques; ++i) {
    fmt::format_to(out, "{}\n    {{\n      \"seq\": {},\n      \"size\": 65536,\n      \"hash\": \"{}\"\n    }}",
                   i ? "," : "", i, digest_de(i + 1'000'000'000));
    s.quizas_vaciar();
  }
  fmt::format_to(out, "{}]\n}}", bloques ? "\n  " : "");
  return s.bytes();
}

double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

double cargar(const fs::path& carpeta, std::size_t& bloques) {
  const auto t0 = Reloj::now();
  auto m = mf::load_manifest(carpeta, {.archivos = false});
  const auto t1 = Reloj::now();
  if (!m) {
    fmt::print(stderr, "carga: {}\n", m.error().completo());
    std::exit(1);
  }
  bloques = m->blocks.size();
  return segundos(t1 - t0);
}

#ifdef MF_CON_SIMDJSON
double simdjson_dom(const fs::path& archivo, std::size_t& bloques) {
  const auto t0 = Reloj::now();
  auto texto = simdjson::padded_string::load(archivo.string());
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (texto.error() || parser.parse(texto.value()).get(doc)) {
    fmt::print(stderr, "simdjson: no lee {}\n", archivo.string());
    std::exit(1);
  }
  simdjson::dom::array lista;
  if (doc["blocks"].get(lista)) std::exit(1);
  bloques = lista.size();
  return segundos(Reloj::now() - t0);
}
#endif

int carga(std::uint64_t n, int rondas) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("mf-bench-manifest-{}", ::getpid());
  fs::create_directories(dir / "plano");
  fs::create_directories(dir / "cifrado");
  const std::uint64_t bytes = escribir_manifest(dir / "plano" / "index.mf", n, n / 100, false);
  escribir_manifest(dir / "cifrado" / "index.mf", n, n / 100, true);
  double plano = 1e9, cifrado = 1e9, simd = 1e9;
  std::vector<std::string> rondas_txt;
  for (int r = 0; r < rondas; ++r) {
    std::size_t b1 = 0, b2 = 0;
    const double p = cargar(dir / "plano", b1);
    const double c = cargar(dir / "cifrado", b2);
    if (b1 != n || b2 != n) std::exit(1);
    plano = std::min(plano, p);
    cifrado = std::min(cifrado, c);
    std::string txt = fmt::format("{:.1f}/{:.1f}", bytes / p / 1e6, bytes / c / 1e6);
#ifdef MF_CON_SIMDJSON
    std::size_t b3 = 0;
    const double s = simdjson_dom(dir / "plano" / "index.mf", b3);
    if (b3 != n) std::exit(1);
    simd = std::min(simd, s);
    txt += fmt::format("/{:.1f}", bytes / s / 1e6);
#endif
    rondas_txt.push_back(txt);
  }
  fs::remove_all(dir);
  const auto mbps = [bytes](double s) { return bytes / s / 1e6; };
  fmt::print("manifest: {} blocks, {} file entries, {} bytes ({:.0f} bytes/block)\n\n", n, n / 100, bytes,
             double(bytes) / double(n));
  fmt::print("| reading | MB/s | s | engine / simdjson DOM |\n|---|---:|---:|---:|\n");
  const bool hay_simd = simd < 1e9;
  const auto razon = [&](double s) { return hay_simd ? fmt::format("{:.2f}", mbps(s) / mbps(simd)) : "—"; };
  fmt::print("| engine load, enciphered (as published) | {:.1f} | {:.3f} | {} |\n", mbps(cifrado), cifrado,
             razon(cifrado));
  fmt::print("| engine load, plain | {:.1f} | {:.3f} | {} |\n", mbps(plano), plano, razon(plano));
  if (hay_simd) fmt::print("| simdjson DOM parse of the plain text | {:.1f} | {:.3f} | — |\n", mbps(simd), simd);
  fmt::print("\nRounds (MB/s, plain/enciphered{}):", hay_simd ? "/simdjson" : "");
  for (const auto& t : rondas_txt) fmt::print(" {}", t);
  fmt::print("\n");
  return 0;
}

long kib_de(std::string_view campo) {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.starts_with(campo)) return std::stol(linea.substr(campo.size()));
  return -1;
}

// In the child: the load alone, then "base pico bloques archivos" in KiB and counts.
int medir_carga(const fs::path& carpeta) {
  const long base = kib_de("VmRSS:");
  auto m = mf::load_manifest(carpeta, {.archivos = false});
  if (!m) {
    fmt::print(stderr, "carga: {}\n", m.error().completo());
    return 1;
  }
  fmt::print("{} {} {} {}\n", base, kib_de("VmHWM:"), m->blocks.size(), m->files.size());
  return 0;
}

int memoria(std::string_view caso, std::uint64_t n) {
  const bool bloques = caso == "bloques";
  const fs::path dir = fs::temp_directory_path() / fmt::format("mf-bench-manifest-mem-{}", ::getpid());
  fs::create_directories(dir);
  const std::uint64_t nb = bloques ? n : 1000, na = bloques ? 0 : n;
  const auto t0 = Reloj::now();
  const std::uint64_t bytes = escribir_manifest(dir / "index.mf", nb, na, true);
  fmt::print(stderr, "manifest de {} bytes escrito en {:.1f} s\n", bytes, segundos(Reloj::now() - t0));

  int tubo[2];
  if (::pipe(tubo) != 0) return 1;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acciones, tubo[0]);
  std::string yo = fs::read_symlink("/proc/self/exe").string(), orden = "--medir-carga", arg = dir.string();
  char* argv[] = {yo.data(), orden.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const auto t1 = Reloj::now();
  if (posix_spawn(&pid, yo.c_str(), &acciones, nullptr, argv, environ) != 0) return 1;
  ::close(tubo[1]);
  std::string salida;
  char buf[256];
  for (ssize_t k; (k = ::read(tubo[0], buf, sizeof buf)) > 0;) salida.append(buf, static_cast<std::size_t>(k));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  const double s = segundos(Reloj::now() - t1);
  fs::remove_all(dir);
  long base = 0, pico = 0;
  unsigned long long leidos_b = 0, leidos_a = 0;
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0 ||
      std::sscanf(salida.c_str(), "%ld %ld %llu %llu", &base, &pico, &leidos_b, &leidos_a) != 4 || leidos_b != nb) {
    fmt::print(stderr, "la carga falló: {}\n", salida);
    return 1;
  }
  const double mib = 1024.0 * 1024.0;
  const double guardado = double(nb) * sizeof(mf::BlockRef);
  const double cota = double(bytes) + 1.5 * guardado;
  const double usado = double(pico - base) * 1024.0;
  fmt::print("| {} | {:.0f} | {:.1f} | {:.1f} | {:.1f} | {:.1f} | {:.2f} | {:.1f} | {:.1f} |\n",
             bloques ? fmt::format("{} blocks", nb) : fmt::format("{} unused file entries, {} blocks", na, nb),
             bytes / mib, guardado / mib, cota / mib, pico / 1024.0, usado / mib, usado / cota,
             (usado - guardado) / mib, s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view orden = argc > 1 ? argv[1] : "";
  if (orden == "carga") return carga(argc > 2 ? std::stoull(argv[2]) : 400'000, argc > 3 ? std::stoi(argv[3]) : 5);
  if (orden == "--medir-carga" && argc > 2) return medir_carga(argv[2]);
  if (orden == "memoria" && argc > 2) {
    const std::string_view caso = argv[2];
    if (caso != "bloques" && caso != "archivos") return 2;
    const std::uint64_t defecto = caso == "bloques" ? 16'000'000 : 12'500'000;
    return memoria(caso, argc > 3 ? std::stoull(argv[3]) : defecto);
  }
  if (orden == "memoria-cabecera") {
    fmt::print(
        "| manifest | file MiB | kept records MiB | bound: file + 1.5 × kept, MiB | peak RSS MiB | peak above "
        "start MiB | above start / bound | above start less kept MiB | s "
        "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        "\n");
    return 0;
  }
  fmt::print(stderr,
             "uso: bench_manifest carga [BLOQUES] [RONDAS] | memoria-cabecera | memoria bloques|archivos [N]\n");
  return 2;
}
