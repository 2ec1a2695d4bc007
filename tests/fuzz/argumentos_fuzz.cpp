// libFuzzer target for the argument reading of the page's commands (scripts/fuzz.sh).
// - the input as a document: a text, a missing key or a wrong type only from a well-formed
//   document; a malformed one is refused with the text of reading it whole (or, for what only a
//   decoding read refuses, that read's text);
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
  Lector l(doc);
  auto entero = l.saltar();
  if (entero) entero = l.fin();
  if (dir || dir.error().falta || dir.error().mensaje.starts_with("invalid type: ")) {
    if (!entero) std::abort();
    if (dir && !es_utf8(*dir)) std::abort();
  } else {
    const std::string& m = dir.error().mensaje;
    const bool al_decodificar = m.starts_with("invalid unicode code point") ||
                                m.starts_with("lone leading surrogate in hex escape") ||
                                m.starts_with("unexpected end of hex escape") || m.starts_with("number out of range");
    if (!al_decodificar && (entero || m != entero.error().texto())) std::abort();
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
