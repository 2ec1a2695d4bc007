// The task pool grows when every thread is busy, so a task that blocks delays nobody.
#include "mf/framework/tareas.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "plazos.hpp"

namespace mf::framework {
namespace {

TEST(Tareas, UnaTareaBloqueadaNoDetieneALasDemas) {
  // Each task waits for the next one; with a fixed number of threads this chain would never end.
  // The tasks share the promises, so a test that fails and returns leaves them nothing dangling,
  // and no task waits beyond the deadline.
  constexpr int n = 20;
  struct Cadena {
    std::vector<std::promise<void>> suelta{n + 1}, hecho{n};
    std::vector<std::shared_future<void>> espera;
  };
  auto c = std::make_shared<Cadena>();
  for (auto& s : c->suelta) c->espera.push_back(s.get_future().share());
  std::vector<std::future<void>> hecho;
  for (auto& h : c->hecho) hecho.push_back(h.get_future());
  for (int i = 0; i < n; ++i) {
    lanzar_tarea([i, c] {
      const auto k = static_cast<size_t>(i);
      if (c->espera[k + 1].wait_for(prueba::PLAZO) == std::future_status::ready) c->hecho[k].set_value();
    });
  }
  // Release the chain from its end.
  c->suelta[n].set_value();
  for (int i = n - 1; i >= 0; --i) {
    ASSERT_EQ(hecho[static_cast<size_t>(i)].wait_for(prueba::PLAZO), std::future_status::ready)
        << "task " << i << " did not end: the pool did not grow";
    if (i >= 1) c->suelta[static_cast<size_t>(i)].set_value();
  }
}

TEST(Tareas, BloqueanteDevuelveElResultado) {
  auto r = bloqueante([] { return 42; });
  ASSERT_EQ(r.wait_for(prueba::PLAZO), std::future_status::ready);
  EXPECT_EQ(r.get(), 42);
  auto f = bloqueante([]() -> int { throw std::runtime_error("x"); });
  ASSERT_EQ(f.wait_for(prueba::PLAZO), std::future_status::ready);
  EXPECT_THROW(f.get(), std::runtime_error);
}

}  // namespace
}  // namespace mf::framework
