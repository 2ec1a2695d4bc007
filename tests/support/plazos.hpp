#pragma once
// Bounds for the waits of the tests. A wait that ends only when other code does its part gets a
// deadline, so a fault fails the test with a message instead of hanging it until the runner's own
// timeout, with no word on where it stood. The bound is generous: on a loaded machine (tests in
// parallel, sanitizers) a thread can stand still for seconds.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace mf::prueba {

inline constexpr std::chrono::seconds PLAZO{60};

// Looks at `listo` every millisecond until it holds; false when `plazo` passes first.
template <class F>
bool esperar_hasta(F&& listo, std::chrono::steady_clock::duration plazo = PLAZO) {
  const auto hasta = std::chrono::steady_clock::now() + plazo;
  while (!listo()) {
    if (std::chrono::steady_clock::now() >= hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Drives an event loop (`Bucle`) until `hecho` holds; false when `plazo` passes first, with the
// loop's other work left pending.
template <class B, class F>
bool correr_hasta(B& bucle, F&& hecho, std::chrono::steady_clock::duration plazo = PLAZO) {
  bool vencido = false;
  const auto id = bucle.despues(plazo, [&vencido] { vencido = true; });
  bucle.correr([&] { return vencido || hecho(); });
  bucle.cancelar(id);
  return hecho();
}

// Reaps a child process: its wait status, or nullopt when it was still running after `plazo` (it
// is killed and reaped then).
inline std::optional<int> esperar_hijo(pid_t hijo, std::chrono::steady_clock::duration plazo = PLAZO) {
  int estado = 0;
  if (esperar_hasta([&] { return ::waitpid(hijo, &estado, WNOHANG) == hijo; }, plazo)) return estado;
  ::kill(hijo, SIGKILL);
  ::waitpid(hijo, &estado, 0);
  return std::nullopt;
}

// What a descriptor gives until its end (every writer closed it); nullopt when `plazo` passes
// first or reading fails.
inline std::optional<std::string> leer_hasta_el_fin(int fd, std::chrono::steady_clock::duration plazo = PLAZO) {
  const auto hasta = std::chrono::steady_clock::now() + plazo;
  std::string leido;
  char buf[4096];
  for (;;) {
    const auto falta =
        std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now()).count();
    if (falta <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int listos = ::poll(&p, 1, static_cast<int>(std::min<long long>(falta, 1000)));
    if (listos < 0 && errno != EINTR) return std::nullopt;
    if (listos <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return leido;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    leido.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace mf::prueba
