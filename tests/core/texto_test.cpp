#include "mf/core/texto.hpp"

#include <gtest/gtest.h>

#include "mf/core/unicode.hpp"

namespace mf {

TEST(Texto, Utf8Valido) {
  struct Caso {
    std::string_view s;
    bool valido;
  } casos[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x87\xAA", true},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},  // overlong, surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
      {"a\x80", false},
  };
  for (const auto& c : casos) EXPECT_EQ(utf8_valido(c.s), c.valido) << c.s;
}

// Each maximal ill-formed subpart becomes one U+FFFD: a character cut short once, a stray byte once.
TEST(Texto, Utf8ConReemplazo) {
#define R "\xEF\xBF\xBD"
  struct Caso {
    std::string_view s, reparado;
  } casos[] = {
      {"", ""},
      {"abc \xC3\xA9 \xF0\x9F\x87\xAA", "abc \xC3\xA9 \xF0\x9F\x87\xAA"},
      {"mal \xFF nombre", "mal " R " nombre"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"a\xE2\x82", "a" R},  // cut short at the end
      {"a\xE2\x82"
       "b",
       "a" R "b"},
      {"\xED\xA0\x80", R R R},                                  // surrogate: no valid prefix
      {"\xC0\xAF", R R},                                        // overlong
      {"\xF4\x90\x80\x80", R R R R},                            // above U+10FFFF
      {"\xF0\x9F\x98", R},                                      // four-byte form cut short
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",  // Unicode's own example
       "a" R R R "b" R "c" R R "d"},
  };
#undef R
  for (const auto& c : casos) EXPECT_EQ(unicode::con_reemplazo(c.s), c.reparado) << c.s;
}

// Only A-Z change: other bytes, UTF-8 letters included, stay as they are.
TEST(Texto, MinusculasAscii) {
  EXPECT_EQ(minusculas_ascii("Blocks/\xC3\x81Z.PK2 @[`{"), "blocks/\xC3\x81z.pk2 @[`{");
  EXPECT_TRUE(igual_sin_mayusculas("Content-Length", "content-length"));
  EXPECT_TRUE(igual_sin_mayusculas("", ""));
  EXPECT_FALSE(igual_sin_mayusculas("\xC3\x89", "\xC3\xA9"));  // É and é
  EXPECT_FALSE(igual_sin_mayusculas("etag", "etags"));
  EXPECT_FALSE(igual_sin_mayusculas("@", "`"));
}

TEST(Texto, SoloBlancosUsaElConjuntoUnicode) {
  EXPECT_TRUE(solo_blancos(""));
  EXPECT_TRUE(solo_blancos(" \t\r\n"));
  EXPECT_TRUE(solo_blancos("\xC2\xA0\xE3\x80\x80"));  // no-break space, ideographic space
  EXPECT_FALSE(solo_blancos(" x "));
  EXPECT_FALSE(solo_blancos("\xE2\x80\x8B"));  // zero width space is not White_Space
}

TEST(Texto, VariableConTexto) {
  setenv("MF_PRUEBA_TEXTO", "  C:\\Juegos  ", 1);
  EXPECT_EQ(variable_con_texto("MF_PRUEBA_TEXTO"), "  C:\\Juegos  ");
  setenv("MF_PRUEBA_TEXTO", "   ", 1);
  EXPECT_EQ(variable_con_texto("MF_PRUEBA_TEXTO"), std::nullopt);
  EXPECT_EQ(variable_unicode("MF_PRUEBA_TEXTO"), "   ");
  setenv("MF_PRUEBA_TEXTO", "\xFF", 1);
  EXPECT_EQ(variable_unicode("MF_PRUEBA_TEXTO"), std::nullopt);
  unsetenv("MF_PRUEBA_TEXTO");
  EXPECT_EQ(variable_unicode("MF_PRUEBA_TEXTO"), std::nullopt);
}

}  // namespace mf
