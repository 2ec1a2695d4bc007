// "consulta": the plan of a folder, condensed for the page. Engine failures come back inside the reply.
#include "mf/app/comandos.hpp"

namespace mf::app {

Resultado<Instalador> instalador_para(const std::string& dir) {
  auto origen = Origen::desde_entorno();
  if (!origen) return std::unexpected(std::move(origen.error()));
  return Instalador(std::filesystem::path(dir), std::move(*origen));
}

std::string_view estado_de(const Plan& plan) {
  if (!plan.instalada) return "nuevo";
  // A record left unfinished is not up to date: the install still has to complete it.
  if (plan.version > *plan.instalada || plan.hay_que_instalar()) return "actualizar";
  return "aldia";
}

Resumen resumen_de(const Plan& plan) {
  return {.estado = std::string(estado_de(plan)),
          .version = plan.version,
          .bytes = plan.total_a_bajar(),
          .binarios = plan.binarios.size(),
          .bloques = plan.bloques.size(),
          .falta_hub = plan.falta_hub(),
          .error = std::nullopt};
}

Resumen resumen_error(std::string texto) { return {.estado = "error", .error = std::move(texto)}; }

namespace comandos {

Resumen consulta(const std::string& dir) {
  auto instalador = instalador_para(dir);
  if (!instalador) return resumen_error(instalador.error().plano());
  auto plan = instalador->consultar(false);
  if (!plan) return resumen_error(plan.error().completo());
  return resumen_de(*plan);
}

}  // namespace comandos
}  // namespace mf::app
