#include "mf/core/texto.hpp"

#include <cstdint>
#include <cstdlib>

namespace mf {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns false on a malformed one.
bool siguiente(std::string_view s, size_t& i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    i += 1;
    return true;
  }
  int largo = 0;
  char32_t minimo = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2, minimo = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3, minimo = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4, minimo = 0x10000, c = b0 & 0x07;
  } else {
    return false;
  }
  if (s.size() - i < static_cast<size_t>(largo)) return false;
  for (int k = 1; k < largo; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += largo;
  return true;
}

// The White_Space property of the Unicode Character Database (PropList.txt).
bool es_blanco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool utf8_valido(std::string_view s) {
  char32_t c = 0;
  for (size_t i = 0; i < s.size();) {
    if (!siguiente(s, i, c)) return false;
  }
  return true;
}

bool solo_blancos(std::string_view s) {
  char32_t c = 0;
  for (size_t i = 0; i < s.size();) {
    if (!siguiente(s, i, c) || !es_blanco(c)) return false;
  }
  return true;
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
