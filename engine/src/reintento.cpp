/*
 * Handles a failed attempt: logs it and schedules another on the Bucle after a wait, or hands the
 * error back once attempts run out. `seguir` receives an empty optional to try again, or the
 * failure to stop. The count and the next wait live in the caller's Reintento, which must be the
 * same object across one operation's attempts.
 */
#include "mf/engine/reintento.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "mf/engine/costuras.hpp"

namespace mf {

namespace {

// One write per line so that lines of concurrent operations never mix; failures are ignored.
void escribir_linea(std::string_view linea) {
  if (auto& sumidero = costuras().sumidero_stderr) return sumidero(linea);
  while (!linea.empty()) {
    ssize_t n = ::write(STDERR_FILENO, linea.data(), linea.size());
    if (n <= 0) return;
    linea.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string duracion_corta(std::chrono::nanoseconds d) {
  // Integer part in the largest unit that fits, then the fraction without trailing zeros.
  auto n = static_cast<unsigned long long>(std::max<long long>(d.count(), 0));
  unsigned long long unidad = 1;
  const char* sufijo = "ns";
  if (n >= 1'000'000'000ULL) {
    unidad = 1'000'000'000ULL;
    sufijo = "s";
  } else if (n >= 1'000'000ULL) {
    unidad = 1'000'000ULL;
    sufijo = "ms";
  } else if (n >= 1'000ULL) {
    unidad = 1'000ULL;
    sufijo = "µs";
  }
  std::string s = fmt::format("{}", n / unidad);
  if (unsigned long long resto = n % unidad; resto != 0) {
    // Padding keeps the leading zeros: 1050000 ns splits into 1 and "050000", trimmed to "1.05ms".
    std::string frac = fmt::format("{:0{}}", resto, unidad == 1'000'000'000ULL ? 9 : unidad == 1'000'000ULL ? 6 : 3);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + sufijo;
}

void reintentar(Bucle& bucle, std::string que, Reintento& estado, Fallo error,
                std::function<void(std::optional<Fallo>)> seguir) {
  // Counts the attempt that just failed, so the failure that reaches INTENTOS ends the operation
  // without another wait.
  estado.intento += 1;
  if (estado.intento >= INTENTOS) {
    seguir(std::move(error).contexto(fmt::format("{}: agotados {} intentos", que, INTENTOS)));
    return;
  }
  escribir_linea(fmt::format("[install] {}: intento {}/{} falló ({}); reintento en {}\n", que, estado.intento, INTENTOS,
                             error.completo(), duracion_corta(estado.espera)));
  // Taken before the doubling, so this wait derives from the value just logged; the doubled one,
  // capped at ESPERA_MAXIMA, serves the next failure.
  auto espera = espera_escalada(estado.espera);
  estado.espera = std::min(estado.espera * 2, ESPERA_MAXIMA);
  bucle.despues(espera, [seguir = std::move(seguir)] { seguir(std::nullopt); });
}

}  // namespace mf
