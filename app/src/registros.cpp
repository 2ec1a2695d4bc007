#include <fmt/format.h>

#include "json_salida.hpp"
#include "mf/app/comandos.hpp"

namespace mf::app {

std::string a_json(const Espacio& e) {
  return fmt::format("{{\"libre\":{},\"hay_dato\":{}}}", e.libre, json::booleano(e.hay_dato));
}

std::string a_json(const Resumen& r) {
  return fmt::format(
      "{{\"estado\":{},\"version\":{},\"bytes\":{},\"binarios\":{},\"bloques\":{},\"falta_hub\":{},\"error\":{}}}",
      json::cadena(r.estado), r.version, r.bytes, r.binarios, r.bloques, json::booleano(r.falta_hub),
      json::cadena_o_null(r.error));
}

}  // namespace mf::app
