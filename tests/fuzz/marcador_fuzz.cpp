// libFuzzer target for the marker reader (scripts/fuzz.sh). Whatever the reader accepts must survive
// a write and a second read unchanged, and the written form must be stable.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mf/engine/disco/marcador.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view bytes(reinterpret_cast<const char*>(datos), largo);
  auto m = mf::parsear_marcador(bytes);
  if (!m) return 0;
  const std::string texto = mf::serializar_marcador(*m);
  auto otra = mf::parsear_marcador(texto);
  if (!otra || *otra != *m) std::abort();
  if (mf::serializar_marcador(*otra) != texto) std::abort();
  return 0;
}
