#pragma once
// Minimal JSON pieces the bridge needs: reading one string argument out of an object, and writing a
// JSON string.

#include <string>
#include <string_view>
#include <variant>

namespace mf::framework::json_min {

struct Falta {};            // the key is missing, or the text is not an object
struct TipoInvalido {       // the value is not a string
  std::string descripcion;  // "null", "integer `5`", "boolean `true`", "map", ...
};
using Argumento = std::variant<std::string, Falta, TipoInvalido>;

// Reads `clave` of the object in `texto`. A text that is not valid JSON counts as no object.
Argumento leer_argumento(std::string_view texto, std::string_view clave);

// `texto` as a JSON string (quotation marks, reverse solidus and control characters escaped).
std::string cadena(std::string_view texto);

}  // namespace mf::framework::json_min
