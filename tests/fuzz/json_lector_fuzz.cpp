// libFuzzer target for the JSON reader (built by scripts/fuzz.sh with clang, not part of ctest).
// Besides "no crash, no out-of-bounds read, no deep recursion" it checks two properties:
// - whatever the budgeted typed reading accepts, skipping accepts too;
// - writing what was read and reading it again gives the same text (strings, escapes and
//   shortest-form numbers survive a round trip);
// - read a few bytes at a time, the document gives the same text or the same error.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mf/core/json.hpp"
#include "mf/core/json_escritor.hpp"
#include "ventanas_prueba.hpp"

namespace {

using namespace mf::json;

// Reads any value through the typed, budgeted path and writes it again.
Res<void> copiar(Lector& l, Escritor& e) {
  switch (l.mirar()) {
    case Tipo::objeto: {
      if (auto r = l.entrar_objeto("a map"); !r) return r;
      e.abrir_objeto();
      for (;;) {
        auto k = l.siguiente_clave();
        if (!k) return std::unexpected(k.error());
        if (!*k) break;
        e.clave(**k);
        if (auto r = l.dos_puntos(); !r) return r;
        if (auto r = copiar(l, e); !r) return r;
      }
      e.cerrar_objeto();
      return l.salir_objeto();
    }
    case Tipo::arreglo: {
      if (auto r = l.entrar_arreglo("a sequence"); !r) return r;
      e.abrir_arreglo();
      for (;;) {
        auto hay = l.hay_elemento();
        if (!hay) return std::unexpected(hay.error());
        if (!*hay) break;
        if (auto r = copiar(l, e); !r) return r;
      }
      e.cerrar_arreglo();
      return l.salir_arreglo();
    }
    case Tipo::cadena: {
      auto s = l.leer_cadena();
      if (!s) return std::unexpected(s.error());
      e.cadena(*s);
      return {};
    }
    default: {
      // null, booleans and numbers, through their descriptions: "integer `5`", "floating point `1.5`".
      auto d = l.describir();
      if (!d) return std::unexpected(d.error());
      std::string_view t = *d;
      if (t == "null") {
        e.nulo();
      } else if (t.starts_with("boolean")) {
        e.booleano(t == "boolean `true`");
      } else {
        auto a = t.find('`');
        auto b = t.rfind('`');
        if (a == std::string_view::npos || b <= a) std::abort();
        const std::string_view n = t.substr(a + 1, b - a - 1);
        const char* fin = n.data() + n.size();
        if (t.starts_with("integer") && n.starts_with('-')) {
          std::int64_t v = 0;
          if (std::from_chars(n.data(), fin, v).ptr != fin) std::abort();
          e.i64(v);
        } else if (t.starts_with("integer")) {
          std::uint64_t v = 0;
          if (std::from_chars(n.data(), fin, v).ptr != fin) std::abort();
          e.u64(v);
        } else {
          double v = 0;
          if (std::from_chars(n.data(), fin, v).ptr != fin) std::abort();
          e.real(v);
        }
      }
      return {};
    }
  }
}

template <class D>
Res<std::string> copia_de(D&& doc) {
  Lector l(doc);
  Escritor e;
  if (auto r = copiar(l, e); !r) return std::unexpected(r.error());
  if (auto r = l.fin(); !r) return std::unexpected(r.error());
  return std::move(e).texto();
}

struct Registro {
  std::uint64_t a = 0;
  std::uint32_t b = 0;
  std::string c;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view doc(reinterpret_cast<const char*>(datos), largo);

  auto copia = copia_de(doc);
  Lector salto(doc);
  auto saltado = salto.saltar();
  if (saltado) saltado = salto.fin();
  if (copia && !saltado) std::abort();
  if (copia) {
    auto otra = copia_de(*copia);
    if (!otra || *otra != *copia) std::abort();
  }
  mf::prueba::VentanasPrueba ventanas(doc, largo == 0 ? 1 : 1 + datos[0] % 32);
  auto por_ventanas = copia_de(ventanas);
  if (por_ventanas.has_value() != copia.has_value()) std::abort();
  if (copia ? *por_ventanas != *copia : por_ventanas.error() != copia.error()) std::abort();

  // Records in either form, as the manifest and marker readers use them.
  static constexpr Campo campos[] = {{"a"}, {"b"}, {"c", true}};
  (void)leer_documento<Registro>(doc, [](Lector& l) -> Res<Registro> {
    Registro r;
    auto hecho = leer_lista(l, [&]() -> Res<void> {
      return leer_registro(l, "Registro", campos, [&](std::size_t i) -> Res<void> {
        if (i == 0) {
          auto v = l.leer_u64();
          if (!v) return std::unexpected(v.error());
          r.a = *v;
        } else if (i == 1) {
          auto v = l.leer_u32();
          if (!v) return std::unexpected(v.error());
          r.b = *v;
        } else {
          auto v = l.leer_cadena();
          if (!v) return std::unexpected(v.error());
          r.c = *v;
        }
        return {};
      });
    });
    if (!hecho) return std::unexpected(hecho.error());
    return r;
  });

  (void)argumento_cadena(doc, "dir");
  return 0;
}
