#include "mf/engine/manifest/texto_hash.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mf/crypt/blake3.hpp"

namespace mf {

namespace {

#if !defined(__SSE2__)
// Value of each byte as a lower-case hexadecimal digit, -1 for any other byte ("A" is not a digit
// of a digest's text). One lookup per character, no branch per character.
constexpr std::array<std::int8_t, 256> kCifras = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();
#endif

// The 32 bytes written as `texto` (64 characters), or none when a character is not a lower-case
// hexadecimal digit.
std::optional<TextoHash::Digest> digest_de(std::string_view texto) {
  TextoHash::Digest d{};
#if defined(__SSE2__)
  // Sixteen characters at a time: each checked and turned into its value, then pairs joined.
  bool bien = true;
  for (std::size_t k = 0; k < 2; ++k) {
    __m128i mitades[2];
    for (std::size_t m = 0; m < 2; ++m) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texto.data() + 32 * k + 16 * m));
      // Signed comparisons: bytes from 0x80 up are negative, so never in a range.
      const __m128i cifra =
          _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
      const __m128i letra =
          _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('f' + 1)));
      bien = bien && _mm_movemask_epi8(_mm_or_si128(cifra, letra)) == 0xFFFF;
      // Digit: c - '0'; letter: c - 'a' + 10, that is c - '0' - 39.
      const __m128i valor = _mm_sub_epi8(_mm_sub_epi8(c, _mm_set1_epi8('0')), _mm_and_si128(letra, _mm_set1_epi8(39)));
      // Per 16-bit lane: first character in the low byte, second in the high one.
      mitades[m] =
          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(valor, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(valor, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d.data() + 16 * k), _mm_packus_epi16(mitades[0], mitades[1]));
  }
  if (!bien) return std::nullopt;
#else
  int malos = 0;  // negative once any character is not a digit
  for (std::size_t i = 0; i < d.size(); ++i) {
    const int alto = kCifras[static_cast<unsigned char>(texto[2 * i])];
    const int bajo = kCifras[static_cast<unsigned char>(texto[2 * i + 1])];
    malos |= alto | bajo;
    d[i] = static_cast<std::uint8_t>((alto & 0xF) << 4 | (bajo & 0xF));
  }
  if (malos < 0) return std::nullopt;
#endif
  return d;
}

}  // namespace

TextoHash::TextoHash(std::string_view texto) {
  if (texto.empty()) return;
  if (texto.size() == 64) {
    if (auto d = digest_de(texto)) {
      v_ = *d;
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
