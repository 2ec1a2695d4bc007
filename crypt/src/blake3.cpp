/*
 * Finishes hashes and writes them as hex; the text forms all go through a_hex. Finalizing leaves
 * the hasher's state intact, so more data can follow.
 */
#include "mf/crypt/blake3.hpp"

namespace mf::crypt {

Digest Hasher::digest() const {
  Digest d;
  blake3_hasher_finalize(&h_, d.data(), d.size());
  return d;
}

std::string Hasher::hex() const { return a_hex(digest()); }

std::string a_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High nibble first: 0x3F gives "3f".
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

std::string hash_hex(std::string_view datos) { return Hasher().actualizar(datos).hex(); }

}  // namespace mf::crypt
