#pragma once
// The manifest cipher: a keystream from BLAKE3's keyed mode, XORed over the bytes in place.
// Keystream page n (stream positions 4096·n to 4096·n+4095) is the first 4096 bytes of keyed
// BLAKE3's extended output over the 8-byte little-endian n. Applying it twice restores the bytes.

#include <cstdint>
#include <span>

#include "mf/crypt/blake3.hpp"

namespace mf::crypt {

inline constexpr std::size_t kPaginaKeystream = 4096;

// Applies the keystream to `buffer`, whose first byte sits at stream position `posicion`.
// Uses no heap memory and cannot fail.
void apply_keystream(const Clave& clave, std::uint64_t posicion, std::span<std::uint8_t> buffer) noexcept;

inline void apply_keystream(const Clave& clave, std::uint64_t posicion, std::span<char> buffer) noexcept {
  apply_keystream(clave, posicion, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()});
}

}  // namespace mf::crypt
