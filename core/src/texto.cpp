/*
 * Text helpers: UTF-8 checks, ASCII-only case handling, percent decoding and environment lookups.
 * Both checks step through the string by code point with unicode::decodificar, whose 0 marks an
 * ill-formed sequence. The stricter lookup builds on the plain one, so a value must be valid UTF-8
 * before it is tested for blanks.
 */
#include "mf/core/texto.hpp"

#include <algorithm>
#include <cstdlib>

#include "mf/core/unicode.hpp"

namespace mf {
namespace {

// The White_Space property of the Unicode Character Database (PropList.txt).
bool es_blanco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Bytes outside A to Z, those of multibyte characters included, pass unchanged.
char minuscula_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool utf8_valido(std::string_view s) {
  char32_t c = 0;
  for (size_t i = 0, n = 0; i < s.size(); i += n) {
    if ((n = unicode::decodificar(s, i, c)) == 0) return false;
  }
  return true;
}

// An empty string counts as blank; ill-formed UTF-8 does not.
bool solo_blancos(std::string_view s) {
  char32_t c = 0;
  for (size_t i = 0, n = 0; i < s.size(); i += n) {
    if ((n = unicode::decodificar(s, i, c)) == 0 || !es_blanco(c)) return false;
  }
  return true;
}

std::string minusculas_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minuscula_ascii(c);
  return r;
}

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return minuscula_ascii(x) == minuscula_ascii(y); });
}

std::string decodificar_porcentajes(std::string_view s) {
  std::string r;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // A sign without two hex digits after it is copied as it stands: "%41" gives "A", "%4" stays
    // "%4". Decoded bytes need not form valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      r += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

std::optional<std::string> variable_unicode(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || !utf8_valido(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> variable_con_texto(const char* nombre) {
  auto v = variable_unicode(nombre);
  if (!v || solo_blancos(*v)) return std::nullopt;
  return v;
}

}  // namespace mf
