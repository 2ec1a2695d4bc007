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

// The running ticker. `parar` sets its stop flag and waits for its end; dropping it does the same,
// so a flow that leaves early never waits for a ticker nobody stops.
class Medidor {
 public:
  Medidor(std::thread hilo, std::shared_ptr<std::atomic<bool>> parar)
      : hilo_(std::move(hilo)), parar_(std::move(parar)) {}
  Medidor(Medidor&&) = default;
  Medidor& operator=(Medidor&&) = delete;
  ~Medidor() { parar(); }
  void parar() {
    if (!hilo_.joinable()) return;
    parar_->store(true);
    hilo_.join();
  }

 private:
  std::thread hilo_;
  std::shared_ptr<std::atomic<bool>> parar_;
};

// Starts the ticker on a thread of its own and returns at once. A thread that the system refuses
// is a failure ("lanzar el medidor de progreso" over the system's text); the install flow then goes
// on without progress reports for its blocks.
Resultado<Medidor> lanzar_medidor(uint64_t total, std::shared_ptr<std::atomic<uint64_t>> contador,
                                  std::shared_ptr<std::atomic<bool>> parar, std::shared_ptr<Notificador> notificador,
                                  Dormir dormir = {});

}  // namespace mf
