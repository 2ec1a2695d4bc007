#include "mf/engine/texto_hash.hpp"

#include <array>
#include <cstdint>
#include <ostream>

#include "mf/crypt/blake3.hpp"

namespace mf {

namespace {

// Value of each byte as a lower-case hexadecimal digit, -1 for any other byte ("A" is not a digit
// of a digest's text). One lookup per character, no branch per character.
constexpr std::array<std::int8_t, 256> kCifras = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

}  // namespace

TextoHash::TextoHash(std::string_view texto) {
  if (texto.empty()) return;
  if (texto.size() == 64) {
    Digest d{};
    int malos = 0;  // negative once any character is not a digit
    for (std::size_t i = 0; i < d.size(); ++i) {
      const int alto = kCifras[static_cast<unsigned char>(texto[2 * i])];
      const int bajo = kCifras[static_cast<unsigned char>(texto[2 * i + 1])];
      malos |= alto | bajo;
      d[i] = static_cast<std::uint8_t>((alto & 0xF) << 4 | (bajo & 0xF));
    }
    if (malos >= 0) {
      v_ = d;
      return;
    }
  }
  v_ = std::make_unique<const std::string>(texto);
}

TextoHash::TextoHash(const TextoHash& otro) { *this = otro; }

TextoHash& TextoHash::operator=(const TextoHash& otro) {
  if (this == &otro) return *this;
  if (const auto* t = std::get_if<2>(&otro.v_)) {
    v_ = std::make_unique<const std::string>(**t);
  } else if (const auto* d = std::get_if<1>(&otro.v_)) {
    v_ = *d;
  } else {
    v_ = std::monostate{};
  }
  return *this;
}

std::string TextoHash::texto() const {
  if (const auto* t = std::get_if<2>(&v_)) return **t;
  if (const auto* d = std::get_if<1>(&v_)) return crypt::a_hex(*d);
  return {};
}

std::size_t TextoHash::size() const {
  if (const auto* t = std::get_if<2>(&v_)) return (*t)->size();
  return v_.index() == 1 ? 64 : 0;
}

bool TextoHash::coincide(const Digest& digest) const {
  const auto* d = std::get_if<1>(&v_);
  return d != nullptr && *d == digest;
}

bool operator==(const TextoHash& a, const TextoHash& b) {
  // Each text has one form only, so texts of different forms always differ.
  if (a.v_.index() != b.v_.index()) return false;
  if (const auto* t = std::get_if<2>(&a.v_)) return std::string_view(**t) == std::string_view(*std::get<2>(b.v_));
  if (const auto* d = std::get_if<1>(&a.v_)) return *d == std::get<1>(b.v_);
  return true;
}

bool operator==(const TextoHash& a, std::string_view b) {
  if (const auto* t = std::get_if<2>(&a.v_)) return std::string_view(**t) == b;
  if (a.v_.index() == 0) return b.empty();
  if (b.size() != 64) return false;
  const TextoHash otro(b);
  const auto* d = std::get_if<1>(&otro.v_);
  return d != nullptr && *d == std::get<1>(a.v_);
}

std::ostream& operator<<(std::ostream& os, const TextoHash& h) { return os << h.texto(); }

}  // namespace mf
