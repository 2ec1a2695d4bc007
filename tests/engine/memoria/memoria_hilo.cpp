#include "memoria_hilo.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Trivial thread-locals: no dynamic initialisation, usable from the first allocation of a thread.
thread_local bool contando = false;
thread_local std::int64_t vivos = 0;
thread_local std::int64_t maximo = 0;

void* reservar(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (contando) {
    vivos += static_cast<std::int64_t>(malloc_usable_size(p));
    maximo = std::max(maximo, vivos);
  }
  return p;
}

void liberar(void* p) noexcept {
  if (!p) return;
  // Memory taken before the measurement and freed during it only lowers the count.
  if (contando) vivos -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return reservar(n); }
void* operator new[](std::size_t n) { return reservar(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return reservar(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return reservar(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { liberar(p); }
void operator delete[](void* p) noexcept { liberar(p); }
void operator delete(void* p, std::size_t) noexcept { liberar(p); }
void operator delete[](void* p, std::size_t) noexcept { liberar(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { liberar(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { liberar(p); }

namespace mf::prueba {

MedidaMemoria::MedidaMemoria() {
  vivos = 0;
  maximo = 0;
  contando = true;
}

MedidaMemoria::~MedidaMemoria() { contando = false; }

std::size_t MedidaMemoria::pico() const { return static_cast<std::size_t>(maximo); }

}  // namespace mf::prueba
