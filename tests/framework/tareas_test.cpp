// The task pool grows when every thread is busy, so a task that blocks delays nobody.
#include "mf/framework/tareas.hpp"

#include <gtest/gtest.h>

#include <future>

namespace mf::framework {
namespace {

TEST(Tareas, UnaTareaBloqueadaNoDetieneALasDemas) {
  // Each task waits for the next one; with a fixed number of threads this chain would never end.
  constexpr int n = 20;
  std::vector<std::promise<void>> suelta(n + 1);
  std::vector<std::future<void>> espera, hecho;
  for (auto& s : suelta) espera.push_back(s.get_future());
  for (int i = 0; i < n; ++i) {
    std::promise<void> fin;
    hecho.push_back(fin.get_future());
    lanzar_tarea([i, &espera, fin = std::move(fin)]() mutable {
      espera[static_cast<size_t>(i) + 1].wait();
      fin.set_value();
    });
  }
  // Release the chain from its end.
  suelta[n].set_value();
  for (int i = n - 1; i >= 1; --i) {
    hecho[static_cast<size_t>(i)].wait();
    suelta[static_cast<size_t>(i)].set_value();
  }
  hecho[0].wait();
}

TEST(Tareas, BloqueanteDevuelveElResultado) {
  EXPECT_EQ(bloqueante([] { return 42; }).get(), 42);
  auto f = bloqueante([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

}  // namespace
}  // namespace mf::framework
