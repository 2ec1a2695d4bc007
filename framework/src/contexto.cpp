/*
 * Reads a version strictly from left to right with one cursor, failing at the first character that
 * does not fit.
 */
#include "mf/framework/contexto.hpp"

#include <fmt/format.h>

#include <charconv>

namespace mf::framework {

Resultado<Version> Version::leer(std::string_view texto) {
  std::uint64_t partes[3]{};
  const char* p = texto.data();
  const char* fin = texto.data() + texto.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == fin || *p != '.') return fallo(fmt::format("versión no válida: «{}»", texto));
      ++p;
    }
    // No sign, no leading zeros (other than "0" itself).
    if (p == fin || *p < '0' || *p > '9' || (*p == '0' && p + 1 != fin && p[1] >= '0' && p[1] <= '9'))
      return fallo(fmt::format("versión no válida: «{}»", texto));
    auto [q, ec] = std::from_chars(p, fin, partes[i]);
    // A number too large for 64 bits ends here instead of wrapping around.
    if (ec != std::errc()) return fallo(fmt::format("versión no válida: «{}»", texto));
    p = q;
  }
  // Text after the third number is refused: "1.2.3-beta" stops at the "-".
  if (p != fin) return fallo(fmt::format("versión no válida: «{}»", texto));
  return Version{partes[0], partes[1], partes[2]};
}

}  // namespace mf::framework
