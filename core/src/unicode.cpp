#include "mf/core/unicode.hpp"

#include <algorithm>
#include <iterator>

#include "mf/core/unicode_tablas.hpp"  // generated at build time

namespace mf::unicode {

namespace {

template <std::size_t N>
bool en(const unicode_tablas::Rango (&tabla)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(tabla), std::end(tabla), cp,
                             [](char32_t c, const unicode_tablas::Rango& r) { return c < r.desde; });
  return it != std::begin(tabla) && cp <= std::prev(it)->hasta;
}

// The sequence at t[i]: its length when well-formed (with its code point in cp), else 0 with
// `invalidos` set to the length of its maximal ill-formed subpart: the bytes that could start a
// well-formed sequence and are cut short, or one byte. Unicode replaces each such subpart with one
// U+FFFD, so a truncated character costs one replacement, not one per byte.
std::size_t secuencia(std::string_view t, std::size_t i, char32_t& cp, std::size_t& invalidos) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t largo;
  // The second byte's range: narrower after E0, ED, F0 and F4, which rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char bajo = 0x80, alto = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) bajo = 0xA0;
    if (b0 == 0xED) alto = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) bajo = 0x90;
    if (b0 == 0xF4) alto = 0x8F;
  } else {
    invalidos = 1;
    return 0;
  }
  for (std::size_t k = 1; k < largo; ++k) {
    // Past the end reads as 0, which continues nothing.
    const unsigned char b = i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0;
    if (b < (k == 1 ? bajo : 0x80) || b > (k == 1 ? alto : 0xBF)) {
      invalidos = k;
      return 0;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  return largo;
}

}  // namespace

std::size_t decodificar(std::string_view t, std::size_t i, char32_t& cp) {
  std::size_t invalidos = 0;
  return secuencia(t, i, cp, invalidos);
}

std::string con_reemplazo(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  std::size_t copiado = 0;  // text before this is in r already
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp = 0;
    std::size_t invalidos = 0;
    if (const std::size_t n = secuencia(t, i, cp, invalidos); n != 0) {
      i += n;
      continue;
    }
    r.append(t.substr(copiado, i - copiado));
    r += "\xEF\xBF\xBD";
    i += invalidos;
    copiado = i;
  }
  r.append(t.substr(copiado));
  return r;
}

void codificar(char32_t cp, std::string& d) {
  if (cp < 0x80) {
    d += static_cast<char>(cp);
  } else if (cp < 0x800) {
    d += static_cast<char>(0xC0 | cp >> 6);
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    d += static_cast<char>(0xE0 | cp >> 12);
    d += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    d += static_cast<char>(0xF0 | cp >> 18);
    d += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    d += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool imprimible(char32_t cp) { return en(unicode_tablas::imprimibles, cp); }

bool extension_grafema(char32_t cp) { return en(unicode_tablas::extension_grafema, cp); }

}  // namespace mf::unicode
