/*
 * Multiplies durations by one of three factors kept in a single process-wide object, read afresh
 * at each call.
 */
#include "mf/engine/costuras.hpp"

namespace mf {

Costuras& costuras() {
  static Costuras c;
  return c;
}

namespace {

std::chrono::milliseconds escalar(std::chrono::milliseconds d, double f) {
  if (f == 1.0) return d;
  // Adding 0.5 before the cut rounds non-negative results to the nearest millisecond: 5 ms at 0.5
  // gives 3.
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(d.count()) * f + 0.5));
}

}  // namespace

std::chrono::milliseconds espera_escalada(std::chrono::milliseconds d) { return escalar(d, costuras().escala_esperas); }
std::chrono::milliseconds plazo_escalado(std::chrono::milliseconds d) { return escalar(d, costuras().escala_plazos); }
std::chrono::milliseconds tope_escalado(std::chrono::milliseconds d) { return escalar(d, costuras().escala_topes); }

}  // namespace mf
