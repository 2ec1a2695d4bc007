#pragma once
// The outcome of one HTTP transfer, and what the engine reads from it: a header by name, the
// status as text, the fingerprint that a HEAD answer gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/engine/huella.hpp"

namespace mf {

// Outcome of a transfer: the final response (after followed redirects) and, when the transfer
// failed, its error. `cabecera_recibida` tells a failure to get the response head (send,
// connect, time-out, too many redirects) from a failure while reading the body.
struct Respuesta {
  long estado = 0;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // as received, leading blanks cut
  std::string cuerpo;                                          // empty when streamed
  bool cabecera_recibida = false;
  std::optional<Fallo> error;  // credentials of the address never appear in it

  // The first header of that name (ASCII case-insensitive), or null.
  const std::string* cabecera(std::string_view nombre) const;
};

// "404 Not Found"; "<unknown status code>" after the number when the registry has no phrase.
std::string estado_http(long codigo);

// A response's Content-Length, read by the one rule every request shares: an optional leading "+",
// then decimal digits only (so printable). `desborda`: the number passes 64 bits (`valor` is then
// meaningless).
struct Largo {
  std::uint64_t valor = 0;
  bool desborda = false;
};
// None when absent or not such a number.
std::optional<Largo> largo_anunciado(const Respuesta& r);
// Whether the head announces a Content-Length above `limite` (one beyond 64 bits is).
bool anunciado_mayor(const Respuesta& r, std::size_t limite);

// Fingerprint from the headers of a HEAD answer; none without a Content-Length within 64 bits.
std::optional<Huella> huella_de_cabeceras(const Respuesta& r);

}  // namespace mf
