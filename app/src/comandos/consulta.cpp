// "consulta": the plan of a folder, condensed for the page. Engine failures come back inside the reply.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mf/app/comandos.hpp"

namespace mf::app {

namespace {

// The turn of the window's queries (one window per program).
std::mutex m_turno;  // guards the four below
std::condition_variable turno_libre;
std::uint64_t ultima = 0;   // number of the newest query
bool ocupado = false;       // a query holds the turn
Bucle* en_curso = nullptr;  // the loop of the replaceable query that holds it

}  // namespace

Resultado<Plan> plan_en_turno(const Instalador& instalador, bool reemplazable) {
  std::unique_lock l(m_turno);
  const std::uint64_t mia = ++ultima;
  if (en_curso != nullptr) en_curso->detener();
  turno_libre.notify_all();  // queries still waiting are replaced too
  auto reemplazada = [&] { return reemplazable && ultima != mia; };
  turno_libre.wait(l, [&] { return !ocupado || reemplazada(); });
  if (reemplazada()) return fallo(std::string(CONSULTA_REEMPLAZADA));
  ocupado = true;
  if (reemplazable) en_curso = &instalador.origen().bucle();
  l.unlock();
  // Stopped, the query ends with its connection closed and its staged copy removed.
  auto plan = instalador.consultar(false);
  l.lock();
  ocupado = false;
  en_curso = nullptr;
  turno_libre.notify_all();
  if (reemplazada()) return fallo(std::string(CONSULTA_REEMPLAZADA));
  return plan;
}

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
  auto plan = plan_en_turno(*instalador, true);
  if (!plan) return resumen_error(plan.error().completo());
  return resumen_de(*plan);
}

}  // namespace comandos
}  // namespace mf::app
