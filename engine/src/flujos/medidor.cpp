#include "mf/engine/flujos/medidor.hpp"

#include <system_error>

#include "mf/engine/costuras.hpp"

namespace mf {

namespace {

// Bytes per microsecond are decimal megabytes per second: a period's bytes over its length in
// microseconds give the speed.
constexpr double MICROSEGUNDOS_POR_PERIODO =
    static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(periodo_medidor).count());

}  // namespace

void medidor(uint64_t total, std::shared_ptr<std::atomic<uint64_t>> contador, std::shared_ptr<std::atomic<bool>> parar,
             std::shared_ptr<Notificador> notificador, const Dormir& dormir) {
  uint64_t anterior = 0;
  while (!parar->load()) {
    dormir(periodo_medidor);
    const uint64_t bajado = contador->load();
    // The counter drops when a failed attempt's bytes are taken off: no negative speed.
    const uint64_t delta = bajado >= anterior ? bajado - anterior : 0;
    anterior = bajado;
    notificador->avance({.archivo = "",
                         .bajado = bajado,
                         .total = total,
                         .mbps = static_cast<double>(delta) / MICROSEGUNDOS_POR_PERIODO,
                         .fase = Fase::blocks});
  }
}

Resultado<Medidor> lanzar_medidor(uint64_t total, std::shared_ptr<std::atomic<uint64_t>> contador,
                                  std::shared_ptr<std::atomic<bool>> parar, std::shared_ptr<Notificador> notificador,
                                  Dormir dormir) {
  if (!dormir) dormir = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  std::function<void()> cuerpo = [=, dormir = std::move(dormir)] {
    medidor(total, contador, parar, notificador, dormir);
  };
  try {
    const auto& hilo = costuras().hilo_medidor;
    return Medidor(hilo ? hilo(std::move(cuerpo)) : std::thread(std::move(cuerpo)), parar);
  } catch (const std::system_error& e) {
    return std::unexpected(Fallo::del_sistema(e.code().value()).contexto("lanzar el medidor de progreso"));
  }
}

}  // namespace mf
