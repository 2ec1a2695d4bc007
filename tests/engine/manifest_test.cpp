/*
 * Checks how a manifest is read, from JSON text to a loaded "index.mf", and the exact text of each
 * failure. The first tests hand documents straight to Manifest::parse; the CargaManifest ones
 * write bytes into a temporary folder and go through load_manifest, which tries the bytes as plain
 * text and then deciphered with the manifest key. Reference results come from another route to the
 * same answer, such as parsing the deciphered bytes directly or loading from one buffer. Many
 * expected errors carry a column, so changing the documents built by the helpers moves those
 * numbers.
 */
#include "mf/engine/manifest/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mf/core/formato.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

// An empty string means the document was accepted.
std::string error_de(std::string_view doc) {
  auto r = Manifest::parse(doc);
  return r ? "" : r.error().texto();
}

// The same reading with the blocks and the paths handed over, not kept.
std::string error_entregando(std::string_view doc) {
  // Takes both roles, so one object can be passed as the receiver of blocks and of paths. It
  // ignores what it gets because only the outcome of the reading matters here.
  struct : ReceptorBloques, ReceptorRutas {
    void empezar() override {}
    void bloque(BlockRef&&) override {}
    void ruta(std::string_view) override {}
  } receptor;
  auto r = Manifest::parse(doc, &receptor, &receptor);
  // A reading that succeeds but still fills a list returns a text no case expects, so the
  // comparison fails.
  if (r && (!r->files.empty() || !r->blocks.empty())) return "kept a list";
  return r ? "" : r.error().texto();
}

// A manifest in object form with these files and blocks written in.
std::string manifest(std::string_view files, std::string_view blocks = "[]") {
  // The text before the files value is 55 bytes long, so that value starts at column 56. With two
  // empty lists the document has 70 bytes, which is why a stray "x" after it is reported at column
  // 71.
  return R"({"version":3,"block_size":4096,"total_size":10,"files":)" + std::string(files) + R"(,"blocks":)" +
         std::string(blocks) + "}";
}

TEST(Manifest, AmbasFormasMezcladas) {
  auto r = Manifest::parse(
      " {\"blocks\":[[1,2,\"ab\"],{\"hash\":\"cd\",\"size\":4294967295,\"\\u0073eq\":4294967295,\"x\":[[[{}]]]}],"
      "\"files\":[[\"a/b.dat\",0,10,\"h\"]],\"extra\":null,\"total_size\":10,\"block_size\":4096,"
      "\"version\":18446744073709551615}\n\r\t ");
  ASSERT_TRUE(r) << r.error().texto();
  Manifest esperado{
      18446744073709551615u, 4096, 10, {{"a/b.dat", 0, 10, "h"}}, {{1, 2, "ab"}, {4294967295u, 4294967295u, "cd"}}};
  EXPECT_EQ(*r, esperado);
  // In array form the place decides the field: version, block size, total size, files, blocks. The
  // entries inside can still be objects.
  auto arreglo = Manifest::parse(R"([1,2,3,[],[{"seq":5,"size":0,"hash":""},{"seq":5,"size":0,"hash":""}]])");
  ASSERT_TRUE(arreglo) << arreglo.error().texto();
  EXPECT_EQ(arreglo->blocks.size(), 2u);  // a repeated seq is read as it stands
}

// Shared by two tables: in TextosDeFallo `doc` is a whole document, in RutasInseguras it is just a
// path.
struct Caso {
  std::string doc;
  std::string error;
};

// A number's form decides its error: 4294967296 is an integer out of range for u32, but
// 18446744073709551616 no longer fits 64 bits and is reported as floating point, as is "-0". A
// repeated key fails as soon as the key is read, before its value: column 22 in the "version"
// case. Keys are matched by exact case, so "Seq" is an unknown key and "seq" is then missing.
TEST(Manifest, TextosDeFallo) {
  // 63 bytes long, so the list added after it starts at column 64. In "[[1,2]]" the inner bracket
  // closes at column 69, where the short entry is reported.
  const std::string sin_lista = R"({"version":1,"block_size":2,"total_size":3,"files":[],"blocks":)";
  const Caso casos[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + manifest("[]"), "expected value at line 1 column 1"},
      {manifest("[]") + "x", "trailing characters at line 1 column 71"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {"[1,2,3,[]]", "invalid length 4, expected struct Manifest with 5 elements at line 1 column 10"},
      {"[1,2,3,[],[],6]", "trailing characters at line 1 column 14"},
      {manifest("[[\"a\",1,2]]"), "invalid length 3, expected struct FileEntry with 4 elements at line 1 column 65"},
      {manifest("[5]"), "invalid type: integer `5`, expected struct FileEntry at line 1 column 57"},
      {manifest("null"), "invalid type: null, expected a sequence at line 1 column 59"},
      {manifest("{}"), "invalid type: map, expected a sequence at line 1 column 55"},
      {manifest(R"([{"path":"a","size":1}])"), "missing field `offset` at line 1 column 77"},
      {manifest(R"([{"path":1}])"), "invalid type: integer `1`, expected a string at line 1 column 65"},
      {sin_lista + "[[1,2]]}", "invalid length 2, expected struct BlockRef with 3 elements at line 1 column 69"},
      {sin_lista + "[[1,2,\"h\",4]]}", "trailing characters at line 1 column 74"},
      {sin_lista + "[[1,2,\"h\",]]}", "trailing comma at line 1 column 74"},
      {sin_lista + R"([{"Seq":1,"size":2,"hash":""}])", "missing field `seq` at line 1 column 92"},
      {sin_lista + R"([{"seq":1,"seq":1}])", "duplicate field `seq` at line 1 column 78"},
      {sin_lista + R"([{"seq":4294967296}])", "invalid value: integer `4294967296`, expected u32 at line 1 column 81"},
      {sin_lista + R"([{"seq":-1}])", "invalid value: integer `-1`, expected u32 at line 1 column 73"},
      {sin_lista + R"([{"seq":1e0}])", "invalid type: floating point `1.0`, expected u32 at line 1 column 74"},
      {sin_lista + R"([{"seq":18446744073709551616}])",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 91"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {R"({"version":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 13"},
      {R"({"version":"7"})", R"(invalid type: string "7", expected u64 at line 1 column 14)"},
      {R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":1,"block_size":2,"total_size":3,"files":[],"blocks":[])",
       "EOF while parsing an object at line 1 column 65"},
      {R"({"version":1,"block_size":2,"total_size":3,"files":[],"blocks":[],})", "trailing comma at line 1 column 67"},
      {R"({"version":1,"block_size":2,"total_size":3,"files":[],"blocks":[],"x":[1,]})",
       "trailing comma at line 1 column 74"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(error_de(c.doc), c.error) << c.doc;
    // A reading that hands the blocks and paths over instead of keeping them checks the same.
    EXPECT_EQ(error_entregando(c.doc), c.error) << c.doc;
  }
}

// Lists longer than any piece the reader grows them by come back whole and in order.
TEST(Manifest, ListasLargas) {
  constexpr std::uint32_t kBloques = 200'000, kArchivos = 100'000;
  std::string files = "[", blocks = "[";
  // Appended piece by piece: GCC 12 sees a false overlap in operator+(const char*, string&&) at -O3.
  for (std::uint32_t i = 0; i < kArchivos; ++i) files += fmt::format(R"({}["f{}",{},1,""])", i ? "," : "", i, i);
  for (std::uint32_t i = 0; i < kBloques; ++i) blocks += fmt::format(R"({}[{},{},"h{}"])", i ? "," : "", i, i % 7, i);
  auto r = Manifest::parse(manifest(files + "]", blocks + "]"));
  ASSERT_TRUE(r) << r.error().texto();
  ASSERT_EQ(r->files.size(), kArchivos);
  ASSERT_EQ(r->blocks.size(), kBloques);
  // Samples the list at a stride instead of comparing every entry. Each entry is built from its
  // own index, so a lost, repeated or moved one shows up from there on.
  for (std::uint32_t i = 0; i < kArchivos; i += 997)
    EXPECT_EQ(r->files[i], (FileEntry{fmt::format("f{}", i), i, 1, ""}));
  for (std::uint32_t i = 0; i < kBloques; i += 991)
    EXPECT_EQ(r->blocks[i], (BlockRef{i, i % 7, fmt::format("h{}", i)}));
  // The stride of 991 stops at 199191, so the last block needs its own check.
  EXPECT_EQ(r->blocks.back(), (BlockRef{kBloques - 1, (kBloques - 1) % 7, fmt::format("h{}", kBloques - 1)}));
}

// The value of an unknown key is skipped however deep it is, here 200 nested arrays; a depth limit
// below that would reject a document whose known fields are all valid.
TEST(Manifest, ClaveDesconocidaConValorProfundo) {
  const std::string profundo = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(error_de(manifest("[]", R"([{"x":)" + profundo + R"(,"seq":1,"size":2,"hash":""}])")), "");
}

// A fresh folder per test for "index.mf".
class CargaManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable string that lives
    // until the result is copied.
    std::string plantilla = (fs::temp_directory_path() / "mf-manifest-XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    carpeta_ = plantilla;
  }
  void TearDown() override { fs::remove_all(carpeta_); }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and a
  // load right after sees all the bytes. Each call replaces the previous content.
  void escribir(std::string bytes) { std::ofstream(carpeta_ / "index.mf", std::ios::binary) << bytes; }

  // Applying the keystream twice with the same key and offset gives back the input, so the tests
  // also use this to decipher. It works on its own copy and leaves the caller's bytes alone.
  static std::string cifrar(std::string bytes, const crypt::Clave& clave = crypt::kClaveManifest) {
    crypt::apply_keystream(clave, 0, std::span<char>(bytes.data(), bytes.size()));
    return bytes;
  }

  std::string error_de_carga() {
    auto r = load_manifest(carpeta_);
    return r ? "" : r.error().completo();
  }

  // The folder is shown as a plain path, without quotes, ahead of the reason.
  std::string inseguro(std::string_view motivo) {
    return "manifest inseguro en " + carpeta_.string() + ": " + std::string(motivo);
  }

  fs::path carpeta_;
};

const std::string kArchivos = R"([{"path":"Marl & Flint.exe","offset":0,"size":5,"hash":"x"}])";

TEST_F(CargaManifest, PlanoYCifrado) {
  const std::string texto = manifest(kArchivos, R"([[7,5,"h"]])");
  escribir(texto);
  auto plano = load_manifest(carpeta_);
  ASSERT_TRUE(plano) << plano.error().completo();
  EXPECT_EQ(plano->version, 3u);
  EXPECT_EQ(plano->files.at(0).path, "Marl & Flint.exe");

  // Enciphered, of a length that crosses a keystream page.
  std::string largo = manifest(kArchivos, R"([[7,5,")" + std::string(9000, 'a') + R"("]])");
  escribir(cifrar(largo));
  auto cifrado = load_manifest(carpeta_);
  ASSERT_TRUE(cifrado) << cifrado.error().completo();
  EXPECT_EQ(cifrado->blocks.at(0).hash.size(), 9000u);
  EXPECT_EQ(*cifrado, *Manifest::parse(largo));
}

TEST_F(CargaManifest, OtraClave) {
  crypt::Clave otra{};
  otra.fill('k');
  // The file is valid under neither reading: not as plain text, nor with the manifest key.
  const std::string cifrado = cifrar(manifest(kArchivos), otra);
  escribir(cifrado);
  // The report is the second reading's error: the bytes deciphered with the manifest key.
  auto r = load_manifest(carpeta_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), Manifest::parse(cifrar(cifrado)).error().texto());
}

TEST_F(CargaManifest, FallosDeLectura) {
  EXPECT_EQ(error_de_carga(), "No such file or directory (os error 2)");
  fs::create_directory(carpeta_ / "index.mf");
  EXPECT_EQ(error_de_carga(), "Is a directory (os error 21)");
  // The folder has to go first, or the next write could not create a file of that name.
  fs::remove(carpeta_ / "index.mf");
  escribir("");
  // Deciphering no bytes leaves no bytes, so both readings of an empty file fail with the same
  // text.
  EXPECT_EQ(error_de_carga(), "EOF while parsing a value at line 1 column 0");
  // A plain manifest that lacks a field, or starts with a byte-order mark, is taken as
  // enciphered: the reported error is the deciphered reading's.
  for (std::string plano : {std::string(R"({"version":1})"), "\xEF\xBB\xBF" + manifest("[]")}) {
    escribir(plano);
    auto r = load_manifest(carpeta_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), Manifest::parse(cifrar(plano)).error().texto());
    // "missing field" is what the plain reading of the first document would report, so its absence
    // shows that the error came from the other reading.
    EXPECT_EQ(r.error().completo().find("missing field"), std::string::npos);
  }
}

TEST_F(CargaManifest, RutasInseguras) {
  // Backslashes separate components just as slashes do. When a path breaks two rules one reason is
  // given: "z:a/../b" is reported for its drive letter, not for "..". The last case shows the
  // quoting: the tab and the combining accent are escaped, the apostrophe is not.
  const Caso casos[] = {
      {"", "ruta vacía en el manifest"},
      {"/etc/passwd", R"(ruta absoluta/UNC no permitida en el manifest: "/etc/passwd")"},
      {"\\\\server\\share\\x", R"(ruta absoluta/UNC no permitida en el manifest: "\\\\server\\share\\x")"},
      {"C:\\x", R"(ruta con letra de unidad no permitida en el manifest: "C:\\x")"},
      {"C:", R"(ruta con letra de unidad no permitida en el manifest: "C:")"},
      {"z:a/../b", R"(ruta con letra de unidad no permitida en el manifest: "z:a/../b")"},
      {"a/../b", R"(componente '..' no permitido en el manifest: "a/../b")"},
      {"..", R"(componente '..' no permitido en el manifest: "..")"},
      {"a\\b\\..", R"(componente '..' no permitido en el manifest: "a\\b\\..")"},
      {"it's/\t\xCC\x81/..", R"(componente '..' no permitido en el manifest: "it's/\t\u{301}/..")"},
  };
  for (const auto& c : casos) {
    std::string ruta;
    // Adds the path as a quoted JSON string, so its backslashes and control characters survive the
    // parse and reach the check unchanged.
    escribir_cadena_json(ruta, c.doc);
    escribir(manifest(R"([{"path":"ok","offset":0,"size":0,"hash":""},[)" + ruta + R"(,0,0,""]])"));
    EXPECT_EQ(error_de_carga(), inseguro(c.error)) << c.doc;
    // The check called directly must give the same reason, without the folder prefix that the load
    // adds.
    EXPECT_EQ(motivo_ruta_insegura(c.doc), c.error);
  }
}

// A path of any length is quoted in the error by its first characters only.
TEST_F(CargaManifest, RutaLargaRecortadaEnElError) {
  const std::string larga = "/" + std::string(40'000'000, 'r');
  escribir(manifest(R"([[")" + larga + R"(",0,0,""]])"));
  // The leading slash counts towards kCitaMaxima, which leaves room for one "r" fewer. The
  // ellipsis goes after the closing quote, so it cannot be taken for part of the path.
  EXPECT_EQ(error_de_carga(), inseguro("ruta absoluta/UNC no permitida en el manifest: \"/" +
                                       std::string(kCitaMaxima - 1, 'r') + "\"\u2026"));
}

TEST_F(CargaManifest, RutasQuePasan) {
  // Only a component that is exactly ".." is refused, so "..." and "a.." pass. A drive needs one
  // letter and then a colon at the very start: "1:x", "ab:c" and "C" are not drives. Empty
  // components inside a path pass, though an entirely empty path does not.
  for (std::string_view ruta : {"./a", "a/./b", "a//b", "a/", "...", "...a", "a..", "a/.../b", "C", "1:x", "a\\:b",
                                "ab:c", "CON", "a<b>|?*", ".\\a", "\xC3\xA9"}) {
    EXPECT_EQ(motivo_ruta_insegura(ruta), std::nullopt) << ruta;
  }
}

TEST_F(CargaManifest, SoloLaPrimeraRutaMala) {
  // Three of the four paths are bad; the error names the first in file order and says nothing of
  // the others.
  escribir(manifest(R"([["ok",0,0,""],["a/../b",0,0,""],["/x",0,0,""],["",0,0,""]])"));
  EXPECT_EQ(error_de_carga(), inseguro(R"(componente '..' no permitido en el manifest: "a/../b")"));
  // plano() gives the folder but leaves out the reason and the offending path.
  EXPECT_EQ(load_manifest(carpeta_).error().plano(), "manifest inseguro en " + carpeta_.string());
}

// The engine's loads read every file entry and check its path, and keep none: the same results
// and the same failures as a load that keeps them, with `files` empty.
TEST_F(CargaManifest, SinGuardarLosArchivos) {
  // The fifth document has a bad path and, later on, a block whose hash is not a string. Both
  // kinds of load must settle on the same one of the two errors, even though one of them sees the
  // paths as they go by.
  const std::string docs[] = {
      manifest(kArchivos, R"([[7,5,"h"]])"),
      manifest(R"([["ok",0,0,""],["a/../b",0,0,""],["/x",0,0,""],["",0,0,""]])"),
      manifest(R"([["C:\x",0,0,""]])"),
      manifest(R"([["ok",0,0,5]])"),
      manifest(R"([["/x",0,0,""]])", R"([[1,2,3]])"),
      manifest(R"([["ok",0,0,""],["/x",0,0,""]])") + "x",
  };
  for (const auto& doc : docs) {
    for (const auto& bytes : {doc, cifrar(doc)}) {
      escribir(bytes);
      auto todo = load_manifest(carpeta_);
      auto sin = load_manifest(carpeta_, {.archivos = false});
      ASSERT_EQ(todo.has_value(), sin.has_value()) << doc;
      if (!todo) {
        EXPECT_EQ(sin.error().completo(), todo.error().completo());
        continue;
      }
      EXPECT_TRUE(sin->files.empty());
      // With the file list emptied, the comparison covers the remaining fields, blocks included.
      todo->files.clear();
      EXPECT_EQ(*sin, *todo);
    }
  }
}

// A manifest of several pages, one entry a line, with `archivo` and `bloque` among the others and
// `cola` after it.
std::string de_varias_paginas(std::string_view archivo, std::string_view bloque, std::string_view cola = "\n") {
  // The blocks come as objects first and as arrays after `bloque`, so both forms cross window
  // edges. The last block's hash holds the short escapes and a surrogate pair. `archivo` closes
  // its list, hence no comma after it, while `bloque` is followed by one.
  std::string files = "[\n";
  for (int i = 0; i < 60; ++i)
    files += fmt::format(R"(  ["d\u00e9j\u00e0/{}.dat",{},1,"x"],)"
                         "\n",
                         i, i);
  files += std::string(archivo) + "\n]";
  std::string blocks = "[\n";
  for (int i = 0; i < 100; ++i)
    blocks += fmt::format(R"(  {{"seq":{},"size":65536,"hash":"{:064x}"}},)"
                          "\n",
                          i, i);
  blocks += std::string(bloque) + ",\n";
  for (int i = 100; i < 160; ++i)
    blocks += fmt::format(R"(  [{},65536,"{:064x}"],)"
                          "\n",
                          i, i);
  blocks += R"(  [160,1,"\"\\\/\b\f\n\r\t\ud83d\ude00"])"
            "\n]";
  return manifest(files, blocks) + std::string(cola);
}

// Read from the file a window at a time, plain or enciphered, a manifest loads as from one buffer,
// or fails with the same text and position, whatever the window: every token, escape, digest,
// UTF-8 sequence and failure falls across a window's edge for one of the sizes, and the windows
// left behind are given back as the reading goes.
TEST_F(CargaManifest, PorVentanasComoDeUnBuffer) {
  const std::string docs[] = {
      de_varias_paginas(R"(["caf\u00e9 \"x\".dat",0,1,"x"])", R"({"seq":7,"size":2,"hash":"h"})"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"({"seq":7,"size":2})"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"([7,2,"\uD800x"])"),
      de_varias_paginas(R"(["ok",0,1,"x"])", "[7,2,\"\xC3\x28\"]"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"({"seq":42949672960,"size":2,"hash":"h"})"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"({"seq":7,"size":2.5,"hash":"h"})"),
      de_varias_paginas(R"(["a/\u002e./b",0,1,"x"])", R"([7,2,"h"])"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"([7,2,"h"])", "\n\n  x"),
      de_varias_paginas(R"(["ok",0,1,"x"])", R"([7,2,"h"])").substr(0, 9000),
  };
  for (const auto& doc : docs) {
    for (const auto& bytes : {doc, cifrar(doc)}) {
      // The reference: the same bytes read from one buffer, with no window edges.
      const auto entero = load_manifest_de(bytes, carpeta_);
      escribir(bytes);
      // Windows of 1 and 3 bytes split nearly every token; 4095, 4096 and 4097 put the edges just
      // before, on and just after a multiple of 4096.
      for (std::size_t ventana : {1, 3, 4095, 4096, 4097, 0}) {
        auto r = load_manifest(carpeta_, {.ventana = ventana});
        const std::string que = fmt::format("window {} {}: {}", ventana, bytes == doc ? "plain" : "enciphered",
                                            entero ? "loads" : entero.error().completo());
        ASSERT_EQ(r.has_value(), entero.has_value()) << que << (r ? "" : r.error().completo());
        if (r)
          EXPECT_EQ(*r, *entero) << que;
        else
          EXPECT_EQ(r.error().completo(), entero.error().completo()) << que;
      }
    }
  }
}

// The folder given ends in "/./", and the error must repeat it like that instead of a normalised
// path. The suite has its own name because GoogleTest does not allow TEST and TEST_F in one suite.
TEST(CargaManifestCarpeta, SeMuestraComoSeDio) {
  std::string plantilla = (fs::temp_directory_path() / "mf manifest XXXXXX").string();
  ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
  const std::string dada = plantilla + "/./";
  std::ofstream(fs::path(plantilla) / "index.mf") << manifest(R"([["",0,0,""]])");
  auto r = load_manifest(dada);
  // Removed before the assertions, so a failure does not leave the folder behind.
  fs::remove_all(plantilla);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "manifest inseguro en " + dada + ": ruta vacía en el manifest");
}

}  // namespace
}  // namespace mf
