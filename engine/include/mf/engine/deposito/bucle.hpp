#pragma once
// The engine's asynchronous shape, the same for every network operation.
//
// A Bucle is an event loop over one curl multi handle and a queue of timers. It has no thread of its
// own: the thread that waits for an operation drives the loop (`correr`) until the operation ends, so
// a retry wait is a timer and never blocks other work on the same loop.
//
// An operation is a small state machine started on a loop with a completion callback. The callback
// runs exactly once, from inside `correr` (never from inside the call that started it), unless the
// loop is destroyed first, in which case it never runs. Completion and timer callbacks may start,
// cancel or chain further operations. Every asynchronous engine operation follows the form
//   void operacion(args..., std::function<void(Resultado<T>)> fin);     // starts, returns at once
//   Resultado<T> operacion(args...);                                     // blocking: drives the loop
// and the blocking form is `esperar` over the asynchronous one.
//
// A loop belongs to one thread at a time; only the list of notices and resumptions that other
// threads ask for (`avisar`, `reanudar`) takes a lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/respuesta.hpp"

namespace mf {

class Cliente;

// What a streaming receiver did with a body chunk.
enum class Recibo {
  tomado,   // go on
  pausar,   // not taken: the transfer pauses, and the same chunk comes again after `Bucle::reanudar`
  abortar,  // the transfer fails
};

// One HTTP request (GET or HEAD) to start on a loop.
struct Transferencia {
  std::string url;
  bool cabeza = false;                 // HEAD instead of GET
  std::chrono::milliseconds plazo{0};  // limit on the whole request; 0: none
  // Fail when no byte arrives for this long, or when the whole response head has not arrived this
  // long after the start; 0: no bound.
  std::chrono::milliseconds sin_datos{0};
  // Fail when the whole final response head has not arrived this long after the start, whatever
  // comes meanwhile; 0: only `sin_datos` bounds it. Unlike `plazo`, the body is not covered.
  std::chrono::milliseconds cabecera{0};
  // Minimum rate of the body, as curl's low-speed limit: from the first body byte on, a window of
  // `ventana_ritmo` that brings fewer than `min_ritmo` bytes per second fails the transfer. Time
  // paused by the receiver does not count. 0: no bound.
  std::size_t min_ritmo = 0;
  std::chrono::milliseconds ventana_ritmo{0};
  bool conexion_propia = false;                                      // a connection of its own, closed afterwards
  std::size_t max_cuerpo = std::numeric_limits<std::size_t>::max();  // limit on a kept body
  // When set, called once the final response head has arrived (after followed redirects, before
  // any body chunk, also for HEAD and empty bodies) with estado and cabeceras filled in. Returning
  // false aborts the transfer (for example on a status that must not be written to a file). It runs
  // inside curl, like al_recibir.
  std::function<bool(const Respuesta&)> al_cabecera;
  // Streaming: when set, each body chunk comes here (in order) instead of into Respuesta::cuerpo.
  // It runs inside curl: it must not start, cancel or wait for anything; record what is needed and
  // act in the completion callback. A transfer it paused waits for `Bucle::reanudar`, and is not
  // stalled meanwhile: the bound `sin_datos` starts again when it goes on.
  std::function<Recibo(std::string_view trozo)> al_recibir;
};

class Bucle {
 public:
  using Reloj = std::chrono::steady_clock;
  using Id = std::uint64_t;
  using AlTerminar = std::function<void(Respuesta)>;

  Bucle();
  ~Bucle();  // drops pending operations without calling their callbacks
  Bucle(const Bucle&) = delete;
  Bucle& operator=(const Bucle&) = delete;

  // Starts a transfer with a client's settings; `fin` receives its outcome.
  Id empezar(const Cliente& cliente, Transferencia t, AlTerminar fin);
  // The loop waits in three ways only, and none of them is looked at on every wake-up:
  //  - a timer: calls `fin` once `duracion` has passed (a retry wait, a bound's check);
  Id despues(Reloj::duration duracion, std::function<void()> fin);
  //  - a notice: calls `fin` from the loop once `avisar` is called with the id returned, from any
  //    thread (by work on another thread that has ended). Pending work until then;
  Id al_avisar(std::function<void()> fin);
  void avisar(Id id);
  //  - a paused transfer: goes on once `reanudar` is called with its id, from any thread, after its
  //    receiver paused it (its receiver has room again). Ignored for a transfer not paused.
  void reanudar(Id transferencia);
  // Cancels a pending transfer (its callback gets the error "cancelada"), timer or notice (their
  // callbacks are dropped). Unknown or finished ids are ignored. Safe from any callback.
  void cancelar(Id id);
  // Stops the loop for good, from any thread: the transfers in flight are dropped (their
  // connections closed) and `correr` returns false at once, now and later, running no callback.
  // For work nobody waits for any more: a status query that a newer one replaced.
  void detener();
  bool detenido() const { return detenido_.load(); }

  // Drives the loop until `hecho()` is true. Returns false if no work is left before that.
  // Not reentrant: never call it from a callback.
  bool correr(const std::function<bool()>& hecho);

  // Transfers, timers and notices not yet ended: `correr` stops when there are none.
  std::size_t pendientes() const { return transferencias_.size() + temporizadores_.size() + avisos_.size(); }

 private:
  struct Curso;  // one transfer in flight
  void recoger();
  void terminar(Id id, std::optional<Fallo> error);
  void vigilar(Id id);
  bool disparar_temporizadores();
  void atender_avisos();
  void reanudar_ya(Id id);
  void soltar_transferencias();
  // Wakes the loop from its wait. Safe from any thread.
  void despertar();

  void* multi_;  // CURLM*
  Id siguiente_ = 1;
  bool en_curl_ = false;
  std::unordered_map<Id, std::unique_ptr<Curso>> transferencias_;
  std::vector<void*> libres_;  // CURL* of transfers that ended cleanly, for the next ones
  std::map<std::pair<Reloj::time_point, Id>, std::function<void()>> temporizadores_;
  std::unordered_map<Id, Reloj::time_point> cuando_;
  std::vector<Id> cancelar_luego_;
  std::unordered_map<Id, std::function<void()>> avisos_;
  std::mutex m_avisados_;
  std::vector<Id> avisados_;  // notices and resumptions asked for, not yet attended
  // A wake-up reaches the loop's wait only while it waits: the loop counts the ones asked since
  // it last looked and does not wait when there are any.
  std::atomic<bool> esperando_{false};
  std::atomic<std::uint64_t> despertares_{0};
  std::atomic<bool> detenido_{false};
};

// Blocking form of an asynchronous operation: starts it with a completion that keeps the result and
// drives the loop until it ends.
template <class T>
Resultado<T> esperar(Bucle& bucle, const std::function<void(std::function<void(Resultado<T>)>)>& empezar) {
  std::optional<Resultado<T>> r;
  empezar([&r](Resultado<T> x) { r.emplace(std::move(x)); });
  if (!bucle.correr([&r] { return r.has_value(); }))
    return fallo(bucle.detenido() ? "operación cancelada" : "operación sin terminar: el bucle quedó sin trabajo");
  return std::move(*r);
}

}  // namespace mf
