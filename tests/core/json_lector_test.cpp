// The strict JSON reader: a table of texts with the outcome or error text of each, the values read,
// the nesting budget and the messages of typed reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mf/core/formato.hpp"
#include "mf/core/json.hpp"
#include "ventanas_prueba.hpp"

namespace mf::json {
namespace {

// Two small records shaped like the ones the engine reads: a list of three-field records inside
// a two-field record.
struct Bloque {
  // Declared in the order of the campos table in leer_bloque, which is also the order of the array
  // form: [1,2,"h"] gives seq 1, size 2 and hash "h".
  std::uint32_t seq = 0, size = 0;
  std::string hash;
  friend bool operator==(const Bloque&, const Bloque&) = default;
};
// Equality goes through the blocks one by one, which lets a read by windows be compared with the
// read of the whole buffer.
struct Lote {
  std::uint64_t version = 0;
  std::vector<Bloque> blocks;
  friend bool operator==(const Lote&, const Lote&) = default;
};

// Moves a value just read into its field, or hands the error on and leaves the field as it was. It
// lets each branch of a field callback be one line.
template <class T>
Res<void> asignar(T& destino, Res<T>&& valor) {
  if (!valor) return std::unexpected(std::move(valor.error()));
  destino = std::move(*valor);
  return {};
}

// leer_registro matches the keys and calls back with the index of the field in campos; the
// callback then reads exactly that one value from the same reader. The record may come as an
// object with its keys in any order or as an array in the order of campos. Unknown keys of an
// object are skipped without a callback.
Res<Bloque> leer_bloque(Lector& l) {
  static constexpr Campo campos[] = {{"seq"}, {"size"}, {"hash"}};
  Bloque b;
  auto r = leer_registro(l, "Bloque", campos, [&](std::size_t i) -> Res<void> {
    // The numbers tested here are positions in campos, so reordering the table means reordering
    // these branches too.
    if (i == 0) return asignar(b.seq, l.leer_u32());
    if (i == 1) return asignar(b.size, l.leer_u32());
    // The last field is taken without a test of the index; a fourth entry in campos would end up
    // here unless it gets its own branch.
    return asignar(b.hash, l.leer_cadena());
  });
  // A missing or repeated field comes back as an error too, so b is returned only when all three
  // fields were read once.
  if (!r) return std::unexpected(std::move(r.error()));
  return b;
}

// Same scheme as leer_bloque, one level up: the second field is a list whose elements are records,
// so one reader passes through three nested calls and every error travels back up unchanged.
Res<Lote> leer_lote(Lector& l) {
  static constexpr Campo campos[] = {{"version"}, {"blocks"}};
  Lote x;
  auto r = leer_registro(l, "Lote", campos, [&](std::size_t i) -> Res<void> {
    if (i == 0) return asignar(x.version, l.leer_u64());
    // The callback runs once for each element and must consume it whole. The first error ends the
    // list, and the blocks read before it are dropped with x.
    return leer_lista(l, [&]() -> Res<void> {
      auto b = leer_bloque(l);
      if (!b) return std::unexpected(std::move(b.error()));
      x.blocks.push_back(std::move(*b));
      return {};
    });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return x;
}

// Success gives an empty string, so one comparison covers both the documents that read and the
// ones that fail. leer_documento also refuses anything but white space after the value.
std::string resultado(std::string_view doc) {
  auto r = leer_documento<Lote>(doc, leer_lote);
  return r ? "" : r.error().texto();
}

// One row of the table that both the whole-buffer test and the window test run through.
struct Caso {
  std::string doc;
  std::string error;  // empty: the document reads
};

// Document -> exact text of the failure with its position.
const Caso kCasos[] = {
    {R"()", R"(EOF while parsing a value at line 1 column 0)"},
    {" \n ", R"(EOF while parsing a value at line 2 column 1)"},
    {R"({"version":1,"blocks":[]})", ""},
    {R"({"version":1,"blocks":[{"\u0073eq":1,"size":2,"hash":"h"}]})", ""},
    {R"({"version":1,"blocks":[{"Seq":1,"size":2,"hash":"h"}]})", R"(missing field `seq` at line 1 column 52)"},
    {R"({"version":1,"blocks":[[1,2,"h"]]})", ""},
    {R"({"version":1,"blocks":[[1,2]]})",
     R"(invalid length 2, expected struct Bloque with 3 elements at line 1 column 28)"},
    {R"({"version":1,"blocks":[[1,2,"h",4]]})", R"(trailing characters at line 1 column 33)"},
    {R"({"version":1,"blocks":[[1,2,"h",]]})", R"(trailing comma at line 1 column 33)"},
    {R"({"version":1,"blocks":[[1,2,"h"],]})", R"(trailing comma at line 1 column 34)"},
    {R"({"version":1,"blocks":[{"seq":4294967295,"size":0,"hash":""}]})", ""},
    {R"({"version":1,"blocks":[{"seq":4294967296,"size":0,"hash":""}]})",
     R"(invalid value: integer `4294967296`, expected u32 at line 1 column 40)"},
    {R"({"version":18446744073709551615,"blocks":[]})", ""},
    {R"({"version":9999999999999999999,"blocks":[]})", ""},
    {R"({"version":10000000000000000000,"blocks":[]})", ""},
    {R"({"version":0,"blocks":[{"seq":0,"size":0,"hash":""}]})", ""},
    {R"({"version":01,"blocks":[]})", R"(invalid number at line 1 column 13)"},
    {R"({"version":0.5,"blocks":[]})", R"(invalid type: floating point `0.5`, expected u64 at line 1 column 14)"},
    {R"({"version":1E2,"blocks":[]})", R"(invalid type: floating point `100.0`, expected u64 at line 1 column 14)"},
    {R"({"version":1,"blocks":[{"seq":99999999999,"size":0,"hash":""}]})",
     R"(invalid value: integer `99999999999`, expected u32 at line 1 column 41)"},
    {R"({"version":1,"blocks":[{"seq":1234)", R"(EOF while parsing an object at line 1 column 34)"},
    {R"({"version":18446744073709551616,"blocks":[]})",
     R"(invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 31)"},
    {R"({"version":-1,"blocks":[]})", R"(invalid value: integer `-1`, expected u64 at line 1 column 13)"},
    {R"({"version":-9223372036854775808,"blocks":[]})",
     R"(invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 31)"},
    {R"({"version":-9223372036854775809,"blocks":[]})",
     R"(invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 31)"},
    {R"({"version":-0,"blocks":[]})", R"(invalid type: floating point `-0.0`, expected u64 at line 1 column 13)"},
    {R"({"version":1.5,"blocks":[]})", R"(invalid type: floating point `1.5`, expected u64 at line 1 column 14)"},
    {R"({"version":1e2,"blocks":[]})", R"(invalid type: floating point `100.0`, expected u64 at line 1 column 14)"},
    {R"({"version":1e400,"blocks":[]})", R"(number out of range at line 1 column 16)"},
    {R"({"version":1e-400,"blocks":[]})", R"(invalid type: floating point `0.0`, expected u64 at line 1 column 17)"},
    {R"({"version":"7","blocks":[]})", R"(invalid type: string "7", expected u64 at line 1 column 14)"},
    {R"({"version":"a\"b\u0301\u0000","blocks":[]})",
     R"(invalid type: string "a\"b\u{301}\0", expected u64 at line 1 column 29)"},
    {R"({"version":null,"blocks":[]})", R"(invalid type: null, expected u64 at line 1 column 15)"},
    {R"({"version":true,"blocks":[]})", R"(invalid type: boolean `true`, expected u64 at line 1 column 15)"},
    {R"({"version":[],"blocks":[]})", R"(invalid type: sequence, expected u64 at line 1 column 11)"},
    {R"({"version":{},"blocks":[]})", R"(invalid type: map, expected u64 at line 1 column 11)"},
    {R"({"version":1,"blocks":null})", R"(invalid type: null, expected a sequence at line 1 column 26)"},
    {R"({"version":1,"blocks":{}})", R"(invalid type: map, expected a sequence at line 1 column 22)"},
    {R"({"version":1,"version":2,"blocks":[]})", R"(duplicate field `version` at line 1 column 22)"},
    {R"({"version":1,"version" : 2,"blocks":[]})", R"(duplicate field `version` at line 1 column 23)"},
    {R"({"blocks":[]})", R"(missing field `version` at line 1 column 13)"},
    {R"({"version":1,"blocks":[{"seq":1}]})", R"(missing field `size` at line 1 column 32)"},
    {R"({"version":1,"blocks":[]} x)", R"(trailing characters at line 1 column 27)"},
    {"{\"version\":1,\"blocks\":[]}\n \n\t", ""},
    {R"({"version":1,"blocks":[],})", R"(trailing comma at line 1 column 26)"},
    {R"({"version":1,"blocks":[])", R"(EOF while parsing an object at line 1 column 24)"},
    {R"({"version":1,"blocks":[)", R"(EOF while parsing a list at line 1 column 23)"},
    {R"({"version":1,"blocks":)", R"(EOF while parsing a value at line 1 column 22)"},
    {R"({"version":1,"blocks")", R"(EOF while parsing an object at line 1 column 21)"},
    {R"({"version":1,"blocks)", R"(EOF while parsing a string at line 1 column 20)"},
    {R"({"version":1 "blocks":[]})", R"(expected `,` or `}` at line 1 column 14)"},
    {R"({"version":1,"blocks":[{"seq":1,"size":2,"hash":"h"} {}]})", R"(expected `,` or `]` at line 1 column 54)"},
    {R"({"version" 1})", R"(expected `:` at line 1 column 12)"},
    {R"({version:1})", R"(key must be a string at line 1 column 2)"},
    {R"({"version":1,"blocks":[],"x":nul})", R"(expected ident at line 1 column 33)"},
    {R"({"version":1,"blocks":[],"x":nulx})", R"(expected ident at line 1 column 33)"},
    {R"({"version":1,"blocks":[],"x":01})", R"(invalid number at line 1 column 31)"},
    {R"({"version":1,"blocks":[],"x":1.})", R"(invalid number at line 1 column 32)"},
    {R"({"version":1,"blocks":[],"x":1.e})", R"(invalid number at line 1 column 32)"},
    {R"({"version":1,"blocks":[],"x":1e})", R"(invalid number at line 1 column 32)"},
    {R"({"version":1,"blocks":[],"x":-})", R"(invalid number at line 1 column 31)"},
    {R"({"version":1,"blocks":[],"x":"\q"})", R"(invalid escape at line 1 column 32)"},
    {R"({"version":1,"blocks":[],"x":"\u12"})", R"(invalid escape at line 1 column 36)"},
    {R"({"version":1,"blocks":[],"x":"\u12G4"})", R"(invalid escape at line 1 column 36)"},
    {R"({"version":1,"blocks":[],"x":"\uDC00"})", ""},
    {R"({"version":1,"blocks":[],"x":{"a":[1,{"b":null}],"c":"\uD800x"}})", ""},
    {R"({"version":1,"blocks":[{"seq":1,"size":2,"hash":"\uDC00"}]})",
     R"(lone leading surrogate in hex escape at line 1 column 55)"},
    {R"({"version":1,"blocks":[{"seq":1,"size":2,"hash":"\uD800x"}]})",
     R"(unexpected end of hex escape at line 1 column 56)"},
    {R"({"version":1,"blocks":[{"seq":1,"size":2,"hash":"\uD800\u0041"}]})",
     R"(lone leading surrogate in hex escape at line 1 column 61)"},
    {R"({"version":1,"blocks":[{"seq":1,"size":2,"hash":"\uD83D\uDE00"}]})", ""},
    {"{\"version\":1,\"blocks\":[{\"seq\":1,\"size\":2,\"hash\":\"a\tb\"}]}",
     R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 51)"},
    {R"({"version":1,"blocks":[],"x":[1,]})", R"(trailing comma at line 1 column 33)"},
    {R"({"version":1,"blocks":[],"x":{"a":1,}})", R"(trailing comma at line 1 column 37)"},
    {R"({"version":1,"blocks":[],"x":{"a"}})", R"(expected `:` at line 1 column 34)"},
    {R"({"version":1,"blocks":[],"x":{1:2}})", R"(key must be a string at line 1 column 31)"},
    {R"({"version":1,"blocks":[],"x":[1 2]})", R"(expected `,` or `]` at line 1 column 33)"},
    {R"({"version":1,"blocks":[],"x":{"a":1 "b":2}})", R"(expected `,` or `}` at line 1 column 37)"},
    {R"({"version":1,"blocks":[],"x":[[[[)", R"(EOF while parsing a list at line 1 column 33)"},
    {R"({"version":1,"blocks":[],"x":{"a":[])", R"(EOF while parsing an object at line 1 column 36)"},
    {R"([1,[]])", ""},
    {R"([1])", R"(invalid length 1, expected struct Lote with 2 elements at line 1 column 3)"},
    {R"([])", R"(invalid length 0, expected struct Lote with 2 elements at line 1 column 2)"},
    {R"([1,[],5])", R"(trailing characters at line 1 column 7)"},
    {R"(5)", R"(invalid type: integer `5`, expected struct Lote at line 1 column 1)"},
    {R"("x")", R"(invalid type: string "x", expected struct Lote at line 1 column 3)"},
    {R"([1,[[1,2,"h"],[1,2,"h"]]])", ""},
    {"\xEF\xBB\xBF{\"version\":1,\"blocks\":[]}", "expected value at line 1 column 1"},
    {"{\"version\":1,\"blocks\":[{\"seq\":1,\"size\":2,\"hash\":\"\xC3\x28\"}]}",
     "invalid unicode code point at line 1 column 52"},
    {"{\"version\":1,\"blocks\":[{\"seq\":1,\"size\":2,\"hash\":\"\xED\xA0\x80\"}]}",
     "invalid unicode code point at line 1 column 53"},
    {"{\"version\":1,\"blocks\":[],\"x\":\"a\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 32"},
    {"{\"version\":1,\n\"blocks\":[],\n\"version\":2}", "duplicate field `version` at line 3 column 9"},
    {"{\"version\":1,\"blocks\":[\n [1,2,\"h\"],\n [3,4,\"\xC3\xA9\"],\r\n [5,6]\n]}",
     "invalid length 2, expected struct Bloque with 3 elements at line 4 column 6"},
    {"{\"x\":[\n1,\n{\"a\":\"\\n\"}\n,\n2],\"version\":1,\"blocks\":[\n[1,2,\"h\"],\n[1,2,\"h\" 3]]}",
     "trailing characters at line 7 column 10"},
};

// Prints the document beside a mismatch, since the error text alone does not tell which row
// failed.
TEST(JsonLector, TablaDeCasos) {
  for (const auto& c : kCasos) EXPECT_EQ(resultado(c.doc), c.error) << "document: " << c.doc;
}

// Every case of the table read a window at a time: a window of one byte splits every token, string,
// escape, UTF-8 sequence and error between two windows; the others put the splits elsewhere. The
// value, the error text and its position are those of the whole buffer.
TEST(JsonLector, PorVentanasComoEntero) {
  for (const auto& c : kCasos) {
    // The read of the whole buffer is the reference; its own text is checked against the table in
    // TablaDeCasos.
    const auto entero = leer_documento<Lote>(c.doc, leer_lote);
    for (std::size_t paso : {1, 2, 3, 5, 16, 17, 64}) {
      // A new source for each read, because a read uses up its windows.
      prueba::VentanasPrueba v(c.doc, paso);
      const auto r = leer_documento<Lote>(v, leer_lote);
      // Has to be an ASSERT: the lines below take the value or the error from both results, which
      // is only valid when both ended the same way.
      ASSERT_EQ(r.has_value(), entero.has_value()) << "document: " << c.doc << " window " << paso;
      if (r)
        EXPECT_EQ(*r, *entero) << "document: " << c.doc << " window " << paso;
      else
        EXPECT_EQ(r.error().texto(), entero.error().texto()) << "document: " << c.doc << " window " << paso;
    }
  }
}

// Keys in another order than the fields, an object and an array as elements of one list, and the
// largest u32 and u64.
TEST(JsonLector, ValoresLeidos) {
  auto r = leer_documento<Lote>(
      R"({"blocks":[{"hash":"a\u00e9\ud83d\ude00\/\n","size":0,"seq":4294967295},[7,8,"x"]],"version":18446744073709551615})",
      leer_lote);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->version, 18446744073709551615u);
  ASSERT_EQ(r->blocks.size(), 2u);
  EXPECT_EQ(r->blocks[0].seq, 4294967295u);
  EXPECT_EQ(r->blocks[0].hash, "a\xC3\xA9\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(r->blocks[1].seq, 7u);
  EXPECT_EQ(r->blocks[1].size, 8u);
  EXPECT_EQ(r->blocks[1].hash, "x");
}

// Builds arrays one inside the other: anidado(2, "x") is [[x]] and anidado(1) is []. The count is
// therefore the number of arrays open at the deepest point.
std::string anidado(int niveles, std::string_view dentro = "") {
  return std::string(static_cast<std::size_t>(niveles), '[') + std::string(dentro) +
         std::string(static_cast<std::size_t>(niveles), ']');
}

TEST(JsonLector, ValorSaltadoProfundoNoUsaPresupuesto) {
  // The key x belongs to no field, so its value is skipped. Its 200 levels go past the 127 that
  // PresupuestoDeAnidamiento allows for arrays that are entered.
  EXPECT_EQ(resultado(R"({"x":)" + anidado(200) + R"(,"version":1,"blocks":[]})"), "");
  // The same skip inside a block, where the outer record, the list and the block are already open.
  EXPECT_EQ(resultado(R"({"version":1,"blocks":[{"x":)" + anidado(200, R"({"a":[1,"b",null]})") +
                      R"(,"seq":1,"size":2,"hash":""}]})"),
            "");
  // Far beyond any call stack: skipping must not recurse.
  EXPECT_EQ(resultado(R"({"x":)" + anidado(1'000'000) + R"(,"version":1,"blocks":[]})"), "");
  // Five characters come before the brackets, so the end of the text is at column 5 + 1000000 =
  // 1000005.
  auto abierto = R"({"x":)" + std::string(1'000'000, '[');
  EXPECT_EQ(resultado(abierto), "EOF while parsing a list at line 1 column 1000005");
}

// Nested arrays read through the budgeted path: 127 levels open at once are fine, 128 are not.
Res<void> bajar(Lector& l) {
  // The text given here is what the reader names as expected when the value is not an array.
  // Entering is the step that spends one level of the budget.
  if (auto r = l.entrar_arreglo("a sequence"); !r) return r;
  for (;;) {
    // Asked before each element. It may answer yes, no, or fail on a bad separator or the end of
    // the text, so the error is checked before the answer is used.
    auto hay = l.hay_elemento();
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) break;
    // Each element must itself be an array. This function does recurse, but the budget stops it at
    // the 128th level, so its own stack stays bounded.
    if (auto r = bajar(l); !r) return r;
  }
  // Leaving gives the level back, so arrays side by side do not add up.
  return l.salir_arreglo();
}

TEST(JsonLector, PresupuestoDeAnidamiento) {
  auto leer = [](const std::string& doc) {
    Lector l(doc);
    auto r = bajar(l);
    // fin runs only after a good read, so the first error is the one reported; it is what refuses
    // a second value after the first.
    if (r) r = l.fin();
    return r ? std::string() : r.error().texto();
  };
  EXPECT_EQ(leer(anidado(127)), "");
  // The error points at the bracket that goes over the limit, the 128th character.
  EXPECT_EQ(leer(anidado(128)), "recursion limit exceeded at line 1 column 128");
  // The first value takes 127 + 127 = 254 characters, so the second starts at column 255. It is
  // refused for following a finished document and not for its depth.
  EXPECT_EQ(leer(anidado(127) + anidado(127)), "trailing characters at line 1 column 255");
  // Appended, not "[" + ...: GCC 12 sees a false overlap in operator+(const char*, string&&) at -O3.
  std::string dos = "[";
  // The outer bracket plus 126 makes 127 levels, reached twice in a row. The second branch reads
  // only if closing the first one returned its levels.
  dos += anidado(126) + "," + anidado(126) + "]";
  EXPECT_EQ(leer(dos), "");
}

// These are the words that follow "invalid type" in the error texts. Scalars show their value,
// while arrays and objects give only their kind.
TEST(JsonLector, Describir) {
  const std::pair<std::string, std::string> casos[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e21", "floating point `1e21`"},
      {R"("x'y")", R"(string "x'y")"},
      {R"("\u0007\t\r\n\\ \u00a0\u200b")", R"(string "\u{7}\t\r\n\\ \u{a0}\u{200b}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [doc, descripcion] : casos) {
    Lector l(doc);
    auto d = l.describir();
    // Stops before the description is taken from a failed result.
    ASSERT_TRUE(d) << doc;
    EXPECT_EQ(*d, descripcion);
  }
}

// A value quoted in an error text is cut to its first characters, whatever its length.
TEST(JsonLector, ValorLargoEnErrorRecortado) {
  const std::string largo(40'000'000, 'v');
  // Only the quoted text is cut; the position still counts all of it. The opening part up to the
  // quote has 12 characters, then come 40000000 letters and the closing quote: column 40000013.
  const std::string error = resultado(R"({"version":")" + largo + R"(","blocks":[]})");
  EXPECT_EQ(error, "invalid type: string \"" + std::string(kCitaMaxima, 'v') +
                       "\"\u2026, expected u64 at line 1 column 40000013");
  // The same cut when the value is described directly, with no record or error around it.
  const std::string cadena = '"' + largo + '"';
  Lector l(cadena);
  auto d = l.describir();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "string \"" + std::string(kCitaMaxima, 'v') + "\"\u2026");
}

TEST(JsonLector, ArgumentoCadena) {
  // The blanks around the path are part of the value and are not trimmed.
  EXPECT_EQ(argumento_cadena(R"({"dir":" D:/Juegos "})", "dir"), " D:/Juegos ");
  // The last of several equal keys wins, unlike in leer_registro, where a repeated field is an
  // error.
  EXPECT_EQ(argumento_cadena(R"({"dir":"a","dir":"b"})", "dir"), "b");
  // Only keys of the outermost object count: the dir inside x, which is a number, is neither
  // returned nor refused.
  EXPECT_EQ(argumento_cadena(R"({"x":{"dir":1},"dir":"\u00e9"})", "dir"), "\xC3\xA9");
  // The key is there but holds no string. The message carries no position, unlike those for a
  // malformed document. In the last row the first dir is a good string, yet the later number
  // decides.
  const std::pair<std::string, std::string> tipos[] = {
      {R"({"dir":5})", "invalid type: integer `5`, expected a string"},
      {R"({"dir":null})", "invalid type: null, expected a string"},
      {R"({"dir":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"dir":1.0})", "invalid type: floating point `1.0`, expected a string"},
      {R"({"dir":[1,[2]]})", "invalid type: sequence, expected a string"},
      {R"({"dir":{"a":{}}})", "invalid type: map, expected a string"},
      {R"({"dir":"a","dir":-3})", "invalid type: integer `-3`, expected a string"},
  };
  for (const auto& [doc, texto] : tipos) {
    auto r = argumento_cadena(doc, "dir");
    ASSERT_FALSE(r) << doc;
    // falta tells an absent key from a bad value, so it stays false here.
    EXPECT_FALSE(r.error().falta);
    EXPECT_EQ(r.error().mensaje, texto);
  }
  // A well-formed document without the key sets falta, and so does one whose outermost value is
  // not an object. Keys are compared with their case, so Dir is not dir.
  for (std::string doc : {R"({"idioma":"es"})", "{}", "[]", "null", R"("dir")", R"({"Dir":"a"})", " [1, {}] "}) {
    auto r = argumento_cadena(doc, "dir");
    ASSERT_FALSE(r) << doc;
    EXPECT_TRUE(r.error().falta) << doc;
  }
}

// A malformed document is refused with the text that reading it whole gives, wherever the key is.
TEST(JsonLector, ArgumentoDeDocumentoMalFormado) {
  // The first row would also fail as a number where a string is expected, but the malformed syntax
  // has to be what gets reported.
  const std::pair<std::string, std::string> casos[] = {
      {R"({"dir":5[],"dir":"x"})", "expected `,` or `}` at line 1 column 9"},
      {R"({"dir":"x","otro":5{}})", "expected `,` or `}` at line 1 column 20"},
      {R"({"dir":null[]})", "expected `,` or `}` at line 1 column 12"},
      {R"({"dir":"a")", "EOF while parsing an object at line 1 column 10"},
      {R"({"dir":)", "EOF while parsing a value at line 1 column 7"},
      {R"({"dir":x})", "expected value at line 1 column 8"},
      {R"({"dir":"a",})", "trailing comma at line 1 column 12"},
      {R"({"dir":"a"} {})", "trailing characters at line 1 column 13"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":tru,"dir":"a"})", "expected ident at line 1 column 9"},
      {R"({dir:"a"})", "key must be a string at line 1 column 2"},
      {R"([1,)", "EOF while parsing a value at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [doc, texto] : casos) {
    Lector l(doc);
    // Skipping the value and then asking for the end is the reference for a whole read. The row
    // with {} after the object passes the skip and fails only at fin.
    auto entero = l.saltar();
    if (entero) entero = l.fin();
    ASSERT_FALSE(entero) << doc;
    EXPECT_EQ(entero.error().texto(), texto) << doc;
    // A key that is asked for may come before the error, after it or nowhere; the answer must be
    // the same, so falta stays false even for otra, which no row contains.
    for (std::string_view clave : {"dir", "x", "otra"}) {
      auto r = argumento_cadena(doc, clave);
      ASSERT_FALSE(r) << doc;
      EXPECT_FALSE(r.error().falta) << doc;
      EXPECT_EQ(r.error().mensaje, texto) << doc << " " << clave;
    }
  }
  // What the reader refuses only when it decodes a text or converts a number, as the manifest's
  // fields do.
  EXPECT_EQ(argumento_cadena(R"({"dir":"\udc00"})", "dir").error().mensaje,
            "lone leading surrogate in hex escape at line 1 column 14");
  // The literal is split because a raw string would keep \xFF as four characters. The bad byte is
  // at column 10, but the report comes at the closing quote, column 11.
  EXPECT_EQ(argumento_cadena(R"({"dir":"a)"
                             "\xFF"
                             R"("})",
                             "dir")
                .error()
                .mensaje,
            "invalid unicode code point at line 1 column 11");
  // The number is well formed and fails only when converted, being too large for a double; the
  // column is that of its last digit.
  EXPECT_EQ(argumento_cadena(R"({"dir":1e400})", "dir").error().mensaje, "number out of range at line 1 column 12");
}

}  // namespace
}  // namespace mf::json
