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

}  // namespace

std::size_t decodificar(std::string_view t, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t largo;
  char32_t minimo;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2, minimo = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3, minimo = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4, minimo = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (t.size() - i < largo) return 0;
  for (std::size_t k = 1; k < largo; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return largo;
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
