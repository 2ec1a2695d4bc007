#include "mf/engine/disco/taller.hpp"

#include <system_error>

#include "mf/engine/costuras.hpp"

namespace mf {

Taller::~Taller() { parar(); }

void Taller::parar() {
  std::deque<std::function<void()>> dejados;
  {
    std::lock_guard l(m_);
    parar_ = true;
    dejados.swap(cola_);
  }
  // Dropped before the join (the work in progress may wait for it), and without the lock: what it
  // holds may take other locks as it goes.
  dejados.clear();
  hay_trabajo_.notify_all();
  for (auto& h : hilos_) {
    if (h.joinable()) h.join();
  }
}

bool Taller::encargar(std::function<void()> trabajo) {
  std::lock_guard l(m_);
  if (parar_) return false;
  // A new thread only when none is idle, so the set grows with the work actually waiting.
  if (ociosos_ <= cola_.size() && hilos_.size() < max_hilos_) {
    try {
      const auto& lanzar = costuras().hilo_taller;
      hilos_.push_back(lanzar ? lanzar([this] { trabajar(); }) : std::thread([this] { trabajar(); }));
    } catch (const std::system_error&) {
      if (hilos_.empty()) return false;  // the existing threads take it in turn otherwise
    }
  }
  const std::size_t ocupados = hilos_.size() - ociosos_;
  cola_.push_back(std::move(trabajo));
  // A thread at work comes back for what waits once it is done: another one is woken (a system
  // call, and a switch on its core) only when more waits than the threads at work will take.
  if (cola_.size() > ocupados) hay_trabajo_.notify_one();
  return true;
}

std::size_t Taller::hilos() const {
  std::lock_guard l(m_);
  return hilos_.size();
}

std::size_t Taller::en_espera() const {
  std::lock_guard l(m_);
  return cola_.size();
}

void Taller::trabajar() {
  std::unique_lock l(m_);
  while (true) {
    ++ociosos_;
    hay_trabajo_.wait(l, [&] { return parar_ || !cola_.empty(); });
    --ociosos_;
    if (parar_) return;
    auto t = std::move(cola_.front());
    cola_.pop_front();
    l.unlock();
    t();
    t = nullptr;  // what the work holds goes before the lock is taken again
    l.lock();
  }
}

std::unique_ptr<char[]> ReservaBufers::tomar() {
  {
    std::lock_guard l(m_);
    if (!libres_.empty()) {
      auto b = std::move(libres_.back());
      libres_.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<char[]>(TAM);
}

void ReservaBufers::devolver(std::unique_ptr<char[]> b) {
  if (!b) return;
  std::lock_guard l(m_);
  if (libres_.size() < GUARDADOS) libres_.push_back(std::move(b));
}

}  // namespace mf
