/*
 * Copies text, putting U+FFFD where bytes are not valid UTF-8. con_reemplazo advances by the
 * length secuencia returns, or by `consumidos`, which is at least 1 on failure, so the loop ends.
 */
#include "manifest/utf8.hpp"

#include <cstdint>

namespace mf::utf8 {

namespace {

// Length of the valid sequence at s[i], or 0 with `consumidos` = bytes of its maximal invalid subpart.
size_t secuencia(std::string_view s, size_t i, size_t& consumidos, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t falta;
  // Bounds of the second byte only: they shut out overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    falta = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    falta = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    falta = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    consumidos = 1;
    return 0;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < falta; ++k, ++j) {
    if (j >= s.size()) {
      consumidos = j - i;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[j]);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) {
      // The offending byte is not consumed: E2 82 41 gives 2, and 41 is then read as "A".
      consumidos = j - i;
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return falta + 1;
}

}  // namespace

std::string con_reemplazo(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t consumidos = 0;
    char32_t cp;
    size_t n = secuencia(s, i, consumidos, cp);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      i += consumidos;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

}  // namespace mf::utf8
