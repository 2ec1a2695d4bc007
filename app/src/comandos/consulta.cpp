// "consulta": the plan of a folder, condensed for the page. Engine failures come back inside the reply.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "mf/app/comandos.hpp"

namespace mf::app {

namespace {

// The window's queue of queries (one window per program). Held by each query as well: a query
// whose thread is stuck in the kernel when the program ends still finds it.
struct Fila {
  std::mutex m;  // guards the rest
  std::condition_variable libre;
  std::uint64_t ultima = 0;  // number of the newest query
  bool bajando = false;      // a query is fetching the manifest
  // The loops of the replaceable queries still running, by number: a newer query stops them all.
  std::map<std::uint64_t, Bucle*> vivas;
};

std::shared_ptr<Fila> fila_de_la_ventana() {
  static const auto fila = std::make_shared<Fila>();
  return fila;
}

}  // namespace

Resultado<Plan> plan_en_fila(const Instalador& instalador, bool reemplazable) {
  const auto fila = fila_de_la_ventana();
  std::unique_lock l(fila->m);
  const std::uint64_t mia = ++fila->ultima;
  // Stopped, a query ends its transfers at once (its partial staged copy goes with them) and asks
  // the depot nothing more; one in the folder's reads gives up at its next request.
  for (auto& [n, bucle] : fila->vivas) bucle->detener();
  fila->libre.notify_all();  // queries waiting for the download are replaced too
  if (reemplazable) fila->vivas.emplace(mia, &instalador.origen().bucle());
  auto reemplazada = [&] { return reemplazable && fila->ultima != mia; };
  l.unlock();

  // Only the manifest's download waits in the queue: the folder's reads, which a hung mount or a
  // pipe could hold for good, are never waited for by a newer query.
  auto bajar = [&](const Origen& origen) -> Resultado<Staging> {
    std::unique_lock espera(fila->m);
    // The one ahead is stopped, unless it is the install's; either way its download ends.
    fila->libre.wait(espera, [&] { return !fila->bajando || reemplazada(); });
    if (reemplazada()) return fallo(std::string(CONSULTA_REEMPLAZADA));
    fila->bajando = true;
    espera.unlock();
    auto staging = bajar_staging(origen);
    espera.lock();
    fila->bajando = false;
    fila->libre.notify_all();
    return staging;
  };
  auto plan = instalador.consultar(false, bajar);
  l.lock();
  fila->vivas.erase(mia);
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
  auto plan = plan_en_fila(*instalador, true);
  if (!plan) return resumen_error(plan.error().completo());
  return resumen_de(*plan);
}

}  // namespace comandos
}  // namespace mf::app
