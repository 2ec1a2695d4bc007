#pragma once
// Test seams of the engine. The program never changes them; tests do, to avoid real waits and to
// capture the retry lines.

#include <chrono>
#include <functional>
#include <string_view>

namespace mf {

struct Costuras {
  // Multiplies the retry waits (500 ms, 1 s, 2 s, 4 s); the retry lines still show the real ones.
  double escala_esperas = 1.0;
  // Multiplies the request limits of GET (30 s) and HEAD (20 s) and the listing's stall bound
  // (60 s). Not the 15 s connect limit.
  double escala_plazos = 1.0;
  // Receives each retry line (ending in "\n") instead of standard error.
  std::function<void(std::string_view linea)> sumidero_stderr;
};

Costuras& costuras();

// A fixed wait or limit of the engine after the seam's scale.
std::chrono::milliseconds espera_escalada(std::chrono::milliseconds d);
std::chrono::milliseconds plazo_escalado(std::chrono::milliseconds d);

}  // namespace mf
