// libFuzzer target for the argument reading of the page's commands (scripts/fuzz.sh).
// - the input as a document: whatever the reading returns is what the later "dir" key holds;
// - the input as the value of "dir" (when it is UTF-8), written by the JSON writer with other keys
//   around it, reads back byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mf/core/json.hpp"
#include "mf/core/json_escritor.hpp"
#include "mf/core/unicode.hpp"

namespace {

bool es_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = mf::unicode::decodificar(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  using namespace mf::json;
  const std::string_view doc(reinterpret_cast<const char*>(datos), largo);

  auto dir = argumento_cadena(doc, "dir");
  if (dir) {
    // A text came back: the document is a well-formed object.
    Lector l(doc);
    auto saltado = l.saltar();
    if (!saltado || !l.fin()) std::abort();
    if (!es_utf8(*dir)) std::abort();
  } else if (!dir.error().falta && !dir.error().mensaje.starts_with("invalid type: ")) {
    std::abort();
  }
  (void)argumento_cadena(doc, "");
  (void)argumento_cadena(doc, "idioma");

  if (!es_utf8(doc)) return 0;
  Escritor e;
  e.abrir_objeto().clave("dir").nulo().clave("idioma").cadena(doc).clave("dir").cadena(doc).clave("x");
  e.abrir_arreglo().cadena(doc).cerrar_arreglo().cerrar_objeto();
  const std::string texto = std::move(e).texto();
  auto leido = argumento_cadena(texto, "dir");
  if (!leido || *leido != doc) std::abort();
  auto idioma = argumento_cadena(texto, "idioma");
  if (!idioma || *idioma != doc) std::abort();
  if (argumento_cadena(texto, "falta").error().falta != true) std::abort();
  return 0;
}
