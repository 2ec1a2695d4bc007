/*
 * Pins the exact text produced by the JSON writer, by its string escaping, and by the number and
 * quoting helpers of the messages. Writer calls chain on one object and never pass a comma, colon
 * or indent: the writer derives those from the order of the calls, so every object or array that
 * is opened is closed by its own call before the text is read. The other tests call the free
 * functions directly, with a table of values beside their expected texts.
 */
#include "mf/core/json_escritor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mf/core/formato.hpp"

namespace mf {
namespace {

using json::Escritor;

// The integer is the largest u64, written digit for digit, which a detour through a double would
// round. A real keeps a fraction even when whole, so 0 gives 0.0.
TEST(JsonEscritor, FormaCompacta) {
  Escritor e;
  e.abrir_objeto().clave("fase").cadena("blocks").clave("bajado").u64(18446744073709551615u);
  e.clave("mbps").real(0).clave("vacio").abrir_arreglo().cerrar_arreglo();
  // Each kind of value follows another inside one list, so the comma has to come before every
  // element but the first, also after a closed container.
  e.clave("lista").abrir_arreglo().i64(-1).booleano(true).nulo().abrir_objeto().cerrar_objeto().cerrar_arreglo();
  e.clave("aviso").nulo().cerrar_objeto();
  EXPECT_EQ(
      e.texto(),
      R"({"fase":"blocks","bajado":18446744073709551615,"mbps":0.0,"vacio":[],"lista":[-1,true,null,{}],"aviso":null})");
}

// Two spaces per level, a space after the colon and no newline after the last brace. An empty
// array stays on one line as [] even inside an indented list.
TEST(JsonEscritor, FormaBonita) {
  Escritor e(Escritor::Forma::bonita);
  e.abrir_objeto().clave("version").u64(7).clave("binarios").abrir_objeto();
  e.clave("hub.exe").abrir_objeto().clave("tam").u64(1024).cerrar_objeto();
  e.clave("setting/OptionSet.dat").abrir_objeto().clave("tam").u64(0).clave("etag").cadena("abc").cerrar_objeto();
  e.cerrar_objeto().clave("lista").abrir_arreglo().u64(1).abrir_arreglo().cerrar_arreglo().cerrar_arreglo();
  e.cerrar_objeto();
  EXPECT_EQ(e.texto(),
            "{\n"
            "  \"version\": 7,\n"
            "  \"binarios\": {\n"
            "    \"hub.exe\": {\n"
            "      \"tam\": 1024\n"
            "    },\n"
            "    \"setting/OptionSet.dat\": {\n"
            "      \"tam\": 0,\n"
            "      \"etag\": \"abc\"\n"
            "    }\n"
            "  },\n"
            "  \"lista\": [\n"
            "    1,\n"
            "    []\n"
            "  ]\n"
            "}");
}

// The empty object keeps its two braces together both as a member and as the whole document.
TEST(JsonEscritor, ObjetoVacioBonito) {
  Escritor e(Escritor::Forma::bonita);
  e.abrir_objeto().clave("version").u64(3).clave("binarios").abrir_objeto().cerrar_objeto().cerrar_objeto();
  EXPECT_EQ(e.texto(), "{\n  \"version\": 3,\n  \"binarios\": {}\n}");
  EXPECT_EQ(Escritor(Escritor::Forma::bonita).abrir_objeto().cerrar_objeto().texto(), "{}");
}

TEST(JsonEscritor, EscapesDeCadena) {
  std::string s;
  // The length 19 counts the bytes of the literal, and the NUL is added apart. Only the quote, the
  // backslash and bytes below 0x20 are escaped; the slash, 0x7f and UTF-8 letters pass unchanged.
  escribir_cadena_json(s, std::string("\"\\\b\t\n\f\r\x01\x1f\x7f/ C:\\x \xC3\xA9", 19) + std::string(1, '\0'));
  EXPECT_EQ(s, "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/ C:\\\\x \xC3\xA9\\u0000\"");
}

// JSON has no spelling for infinity or NaN, so null holds their place and the array keeps its two
// elements.
TEST(JsonEscritor, NoFinitoEsNull) {
  Escritor e;
  e.abrir_arreglo().real(std::numeric_limits<double>::infinity()).real(std::nan("")).cerrar_arreglo();
  EXPECT_EQ(e.texto(), "[null,null]");
}

// Expects the shortest digits that read back as the same double. Plain notation covers 0.00001 up
// to below 1e16; 1e-6 and 1e16 switch to an exponent.
TEST(Formato, RealMasCorto) {
  const std::pair<double, const char*> casos[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.3 - 0.1, "0.19999999999999998"},
      {12.345678, "12.345678"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (auto [valor, texto] : casos) {
    EXPECT_EQ(formatear_real(valor), texto);
    // Checks the table itself: the expected text must name the same double. Since -0.0 equals 0.0,
    // only the comparison of texts above sees the sign.
    EXPECT_EQ(std::strtod(texto, nullptr), valor) << texto;
  }
}

TEST(Formato, Citar) {
  const std::pair<std::string, std::string> casos[] = {
      {"C:\\x", R"("C:\\x")"},
      {"\\\\server\\share\\x", R"("\\\\server\\share\\x")"},
      {"a\"b'c", R"("a\"b'c")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"e\xCC\x81", R"("e\u{301}")"},  // combining acute accent
      {"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8", R"("\u{a0}\u{200b}\u{2028}")"},  // Zs, Cf, Zl
      {"\xEE\x80\x80\xCD\xB8", R"("\u{e000}\u{378}")"},                     // private use, unassigned
      {"\xFF", R"("\xff")"},
  };
  for (const auto& [texto, citado] : casos) EXPECT_EQ(citar(texto), citado);
}

// A quoted value shows at most kCitaMaxima characters of the text, then "…" after the quotes.
TEST(Formato, CitarLargo) {
  const std::string justo(kCitaMaxima, 'a');
  EXPECT_EQ(citar(justo), '"' + justo + '"');
  // One character past the limit is enough to cut; the text of exactly the limit above keeps its
  // plain closing quote.
  EXPECT_EQ(citar(justo + "b"), '"' + justo + "\"\u2026");
  EXPECT_EQ(citar(std::string(40'000'000, 'x')), '"' + std::string(kCitaMaxima, 'x') + "\"\u2026");
  // Characters, not bytes: a two-byte letter is never cut in half, and an escape counts as one.
  std::string e;
  // Five letters over the limit at two bytes each: a cut by bytes would keep only half the letters
  // expected.
  for (std::size_t i = 0; i < kCitaMaxima + 5; ++i) e += "\xC3\xA9";
  std::string e_citado;
  for (std::size_t i = 0; i < kCitaMaxima; ++i) e_citado += "\xC3\xA9";
  EXPECT_EQ(citar(e), '"' + e_citado + "\"\u2026");
  // Each newline shows as two characters, then come two quotes and the three UTF-8 bytes of the
  // ellipsis.
  EXPECT_EQ(citar(std::string(kCitaMaxima + 1, '\n')).size(), 2 * kCitaMaxima + 2 + 3);
}

}  // namespace
}  // namespace mf
