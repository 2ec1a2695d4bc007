#include "mf/framework/tareas.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mf::framework {

namespace {

// A pool that adds a thread whenever the queued work outnumbers the idle threads, up to its cap, and
// lets a thread end after a while without work. The state is shared with the threads, so it outlives
// the static that names it when the process ends with work still running.
class Piscina : public std::enable_shared_from_this<Piscina> {
 public:
  explicit Piscina(size_t tope) : tope_(tope) {}

  void enviar(std::move_only_function<void()> trabajo) {
    std::unique_lock bloqueo(m_);
    cola_.push_back(std::move(trabajo));
    if (cola_.size() > ociosos_ && hilos_ < tope_) {
      ++hilos_;
      std::thread([yo = shared_from_this()] { yo->trabajar(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void trabajar() {
    std::unique_lock bloqueo(m_);
    for (;;) {
      ++ociosos_;
      bool hay = cv_.wait_for(bloqueo, std::chrono::seconds(30), [&] { return !cola_.empty(); });
      --ociosos_;
      if (!hay) {
        --hilos_;
        return;
      }
      auto trabajo = std::move(cola_.front());
      cola_.pop_front();
      bloqueo.unlock();
      trabajo();
      trabajo = nullptr;  // release what the work held before waiting again
      bloqueo.lock();
    }
  }

  const size_t tope_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> cola_;
  size_t hilos_ = 0, ociosos_ = 0;
};

Piscina& piscina_tareas() {
  static auto p = std::make_shared<Piscina>(64);
  return *p;
}

Piscina& piscina_bloqueante() {
  static auto p = std::make_shared<Piscina>(512);
  return *p;
}

}  // namespace

void lanzar_tarea(std::move_only_function<void()> trabajo) { piscina_tareas().enviar(std::move(trabajo)); }
void lanzar_bloqueante(std::move_only_function<void()> trabajo) { piscina_bloqueante().enviar(std::move(trabajo)); }

}  // namespace mf::framework
