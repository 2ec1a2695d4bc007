// "consulta": the plan of a folder, condensed. Placeholder until the real body lands.
#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

Resumen consulta(const std::string&) {
  Resumen r;
  r.estado = "error";
  r.error = "la consulta aún no está disponible";
  return r;
}

}  // namespace mf::app::comandos
