#pragma once
// The progress ticker of the block phase: every 300 ms it reads the run's byte counter and reports
// bytes and speed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "mf/core/fallo.hpp"
#include "mf/engine/flujos/notificador.hpp"

namespace mf {

inline constexpr std::chrono::milliseconds periodo_medidor{300};

// Sleeps one period; tests replace it to step the ticker by hand.
using Dormir = std::function<void(std::chrono::nanoseconds)>;

// The ticker's body: runs until it finds the stop flag set before a sleep.
void medidor(uint64_t total, std::shared_ptr<std::atomic<uint64_t>> contador, std::shared_ptr<std::atomic<bool>> parar,
             std::shared_ptr<Notificador> notificador, const Dormir& dormir);

// The running ticker; `esperar` joins it (the caller sets the stop flag first).
class Medidor {
 public:
  explicit Medidor(std::thread hilo) : hilo_(std::move(hilo)) {}
  Medidor(Medidor&&) = default;
  Medidor& operator=(Medidor&&) = default;
  ~Medidor() { esperar(); }
  void esperar() {
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  std::thread hilo_;
};

// Starts the ticker on a thread of its own and returns at once. A thread that the system refuses
// is a failure ("lanzar el medidor de progreso" over the system's text); the install flow then goes
// on without progress reports for its blocks.
Resultado<Medidor> lanzar_medidor(uint64_t total, std::shared_ptr<std::atomic<uint64_t>> contador,
                                  std::shared_ptr<std::atomic<bool>> parar, std::shared_ptr<Notificador> notificador,
                                  Dormir dormir = {});

}  // namespace mf
