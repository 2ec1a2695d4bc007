#include "mf/crypt/cifrado.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace mf::crypt {

namespace {

void xor_en_sitio(std::uint8_t* destino, const std::uint8_t* clave, std::size_t largo) noexcept {
  std::size_t j = 0;
  // Sixteen bytes at a time (the compiler makes this one vector XOR), then byte by byte.
  for (; j + 16 <= largo; j += 16) {
    std::uint64_t a[2], b[2];
    std::memcpy(a, destino + j, 16);
    std::memcpy(b, clave + j, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(destino + j, a, 16);
  }
  for (; j < largo; ++j) destino[j] ^= clave[j];
}

}  // namespace

void apply_keystream(const Clave& clave, std::uint64_t posicion, std::span<std::uint8_t> buffer) noexcept {
  // The hasher and the page live in this frame: no heap memory.
  std::array<std::uint8_t, kPaginaKeystream> pagina;
  blake3_hasher h;
  std::size_t hecho = 0;
  while (hecho < buffer.size()) {
    const std::uint64_t indice = posicion >> 12;
    const auto dentro = static_cast<std::size_t>(posicion & 0xFFF);
    std::uint8_t mensaje[8];
    for (int k = 0; k < 8; ++k) mensaje[k] = static_cast<std::uint8_t>(indice >> (8 * k));
    blake3_hasher_init_keyed(&h, clave.data());
    blake3_hasher_update(&h, mensaje, sizeof mensaje);
    blake3_hasher_finalize_seek(&h, 0, pagina.data(), pagina.size());
    const std::size_t tomar = std::min(buffer.size() - hecho, kPaginaKeystream - dentro);
    xor_en_sitio(buffer.data() + hecho, pagina.data() + dentro, tomar);
    posicion += tomar;
    hecho += tomar;
  }
}

}  // namespace mf::crypt
