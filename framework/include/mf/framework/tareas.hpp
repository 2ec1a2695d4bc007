#pragma once
// The two thread pools: tasks (the slow commands) and blocking work (dialogs, blocking file writes).
// Threads are made on demand and end after a while without work; running work is abandoned when the
// process ends.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace mf::framework {

// Runs `trabajo` on a task thread. A thread is added whenever every thread is busy (up to 64), so a
// call that blocks for a long time delays nobody.
void lanzar_tarea(std::move_only_function<void()> trabajo);

// Runs `trabajo` on a thread of the blocking pool (up to 512 threads).
void lanzar_bloqueante(std::move_only_function<void()> trabajo);

// Runs `f` on the UI thread: at once when called there, otherwise queued on the default main
// context (dropped unrun when the loop is gone). Unlike g_main_context_invoke, it never runs `f` on
// the calling thread when no loop owns the context.
void en_hilo_ui(std::move_only_function<void()> f);

// Runs `f` on the blocking pool; the future carries its result (or its exception, for code that has one).
template <class F>
auto bloqueante(F f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  std::promise<R> promesa;
  auto futuro = promesa.get_future();
  lanzar_bloqueante([f = std::move(f), promesa = std::move(promesa)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promesa.set_value();
      } else {
        promesa.set_value(f());
      }
    } catch (...) {
      promesa.set_exception(std::current_exception());
    }
  });
  return futuro;
}

}  // namespace mf::framework
