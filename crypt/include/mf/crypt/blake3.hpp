#pragma once
// BLAKE3 over the official C implementation: plain and keyed hashing, lower-case hex digests,
// extended output from any position.

#include <blake3.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mf::crypt {

using Clave = std::array<std::uint8_t, BLAKE3_KEY_LEN>;
using Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

// Incremental hasher, a plain value (copying it forks the state). Feed it in any pieces; reading
// the digest or output does not end it.
class Hasher {
 public:
  Hasher() { blake3_hasher_init(&h_); }
  explicit Hasher(const Clave& clave) { blake3_hasher_init_keyed(&h_, clave.data()); }

  Hasher& actualizar(std::span<const std::uint8_t> datos) {
    blake3_hasher_update(&h_, datos.data(), datos.size());
    return *this;
  }
  Hasher& actualizar(std::string_view datos) {
    blake3_hasher_update(&h_, datos.data(), datos.size());
    return *this;
  }

  Digest digest() const;
  std::string hex() const;  // 64 lower-case hex digits

  // Extended output: destino.size() bytes starting at output position `posicion`.
  void salida(std::uint64_t posicion, std::span<std::uint8_t> destino) const {
    blake3_hasher_finalize_seek(&h_, posicion, destino.data(), destino.size());
  }

 private:
  blake3_hasher h_;
};

// Lower-case hex of some bytes.
std::string a_hex(std::span<const std::uint8_t> bytes);

// Digest of a whole buffer as 64 lower-case hex digits.
std::string hash_hex(std::string_view datos);
inline std::string hash_hex(std::span<const std::uint8_t> datos) { return Hasher().actualizar(datos).hex(); }

}  // namespace mf::crypt
