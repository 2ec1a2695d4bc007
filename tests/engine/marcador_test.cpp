/*
 * Checks the install marker, a JSON file with a version and, for each binary, its size and an
 * optional etag. The first tests work in memory: which texts parse, the exact bytes written, and
 * how an entry is replaced and looked up. The MarcadorEnDisco ones write and read the marker in a
 * temporary folder, where a missing marker reads as none and a failed write must leave the
 * previous one readable.
 */
#include "mf/engine/disco/marcador.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mf {
namespace {

namespace fs = std::filesystem;

// Both object and array forms are read, and unknown keys are skipped. A binary named twice keeps
// its last entry, and "Hub.exe" and "hub.exe" are two binaries. A missing etag reads as empty.
TEST(Marcador, FormasAceptadas) {
  struct Caso {
    std::string_view doc;
    Marcador esperado;
  } casos[] = {
      {R"({"version":7})", {7, {}}},
      {"[5]", {5, {}}},
      {R"([5, {"a": {"tam": 1}}])", {5, {{"a", {1, ""}}}}},
      {R"({"binarios":{}, "version": 3, "otra": [1, {"x": [[]]}], "mas": null})", {3, {}}},
      {R"({"version":1,"binarios":{"a":{"tam":1},"a":{"tam":2,"etag":"x"}}})", {1, {{"a", {2, "x"}}}}},
      {R"({"version":1,"binarios":{"a":[3,"e"],"b":[4],"c":{"etag":"z","tam":0,"n":1}}})",
       {1, {{"a", {3, "e"}}, {"b", {4, ""}}, {"c", {0, "z"}}}}},
      {R"({"version":18446744073709551615})", {18446744073709551615u, {}}},
      {"{\"version\":2}  \n\t\r", {2, {}}},
      {R"({"version":1,"binarios":{"Hub.exe":{"tam":1},"hub.exe":{"tam":2}}})",
       {1, {{"Hub.exe", {1, ""}}, {"hub.exe", {2, ""}}}}},
  };
  for (const auto& c : casos) {
    auto m = parsear_marcador(c.doc);
    ASSERT_TRUE(m) << c.doc;
    EXPECT_EQ(*m, c.esperado) << c.doc;
  }
}

// The version is required, and so is each binary's size. A field given twice is refused, unlike a
// binary's name given twice, and null does not count as leaving a field out. Sizes must be written
// as whole numbers: 1.0 fails.
TEST(Marcador, FormasRechazadas) {
  const std::string_view casos[] = {
      "",
      "{}",
      "[]",
      "null",
      R"({"version":1} x)",
      R"({"version":1,"version":1})",
      R"({"version":null})",
      R"({"version":1,"binarios":null})",
      R"({"version":1,"binarios":{},"binarios":{}})",
      R"([1,{},3])",
      R"({"version":-1})",
      R"({"version":1.5})",
      R"({"version":"1"})",
      R"({"version":1,"binarios":{"a":{"tam":-1}}})",
      R"({"version":1,"binarios":{"a":{"tam":1.0}}})",
      R"({"version":1,"binarios":{"a":{"tam":1,"etag":null}}})",
      R"({"version":1,"binarios":{"a":{"tam":1,"tam":1}}})",
      R"({"version":1,"binarios":{"a":{"etag":"x"}}})",
      R"({"version":1,"binarios":[]})",
      "\xEF\xBB\xBF{\"version\":1}",
      R"({"version":1)",
  };
  for (auto doc : casos) EXPECT_FALSE(parsear_marcador(doc)) << doc;
}

TEST(Marcador, BytesExactos) {
  EXPECT_EQ(serializar_marcador({7, {}}), "{\n  \"version\": 7,\n  \"binarios\": {}\n}");
  EXPECT_EQ(serializar_marcador({7, {{"hub.exe", {1024, ""}}}}),
            "{\n  \"version\": 7,\n  \"binarios\": {\n    \"hub.exe\": {\n      \"tam\": 1024\n    }\n  }\n}");

  // Entries are noted out of order and written sorted by byte value, so capitals come before lower
  // case: "PakVault.dll" precedes "a\\b". An empty etag is left out, but a size of 0 is still
  // written. Accented letters stay as they are, while control characters are escaped.
  Marcador m{0, {}};
  m.anotar("setting/OptionSet.dat", {0, "\"e\"1"});
  m.anotar("hub.exe", {5, "abc"});
  m.anotar("PakVault.dll", {6, ""});
  m.anotar("Marl & Flint.exe", {7, "é/\\\t\x01"});
  m.anotar("a\\b", {8, ""});
  EXPECT_EQ(serializar_marcador(m),
            "{\n"
            "  \"version\": 0,\n"
            "  \"binarios\": {\n"
            "    \"Marl & Flint.exe\": {\n"
            "      \"tam\": 7,\n"
            "      \"etag\": \"é/\\\\\\t\\u0001\"\n"
            "    },\n"
            "    \"PakVault.dll\": {\n"
            "      \"tam\": 6\n"
            "    },\n"
            "    \"a\\\\b\": {\n"
            "      \"tam\": 8\n"
            "    },\n"
            "    \"hub.exe\": {\n"
            "      \"tam\": 5,\n"
            "      \"etag\": \"abc\"\n"
            "    },\n"
            "    \"setting/OptionSet.dat\": {\n"
            "      \"tam\": 0,\n"
            "      \"etag\": \"\\\"e\\\"1\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(parsear_marcador(serializar_marcador(m)), m);
}

TEST(Marcador, AnotarYBuscar) {
  Marcador m;
  m.anotar("hub.exe", {1, "a"});
  // Noting a name again replaces its entry; the lookup below is by exact case.
  m.anotar("hub.exe", {2, "b"});
  ASSERT_NE(m.huella_de("hub.exe"), nullptr);
  EXPECT_EQ(*m.huella_de("hub.exe"), (Huella{2, "b"}));
  EXPECT_EQ(m.huella_de("Hub.exe"), nullptr);
}

class MarcadorEnDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp fills in the final name in place.
    char plantilla[] = "/tmp/mf-marcador-XXXXXX";
    dir_ = mkdtemp(plantilla);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string contenido() {
    std::ifstream in(dir_ / ".mf_install.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(MarcadorEnDisco, EscribeYLee) {
  EXPECT_EQ(leer_marcador(dir_), std::nullopt);
  Marcador m{9, {{"hub.exe", {10, "x"}}}};
  ASSERT_TRUE(escribir_marcador(m, dir_));
  EXPECT_EQ(contenido(), serializar_marcador(m));
  EXPECT_EQ(leer_marcador(dir_), m);
  // The temporary file must not outlive a successful write.
  EXPECT_FALSE(fs::exists(dir_ / ".mf_install.json.part"));
  // A folder of that name reads as no marker.
  EXPECT_EQ(leer_marcador(dir_ / ".mf_install.json"), std::nullopt);
}

// The folder is not created for the caller, and the error names the final file, not the temporary
// one.
TEST_F(MarcadorEnDisco, CarpetaInexistente) {
  auto r = escribir_marcador({1, {}}, dir_ / "no");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "escribir " + (dir_ / "no" / ".mf_install.json").string() + ": No such file or directory (os error 2)");
}

TEST_F(MarcadorEnDisco, UnaEscrituraFallidaNoRompeElAnterior) {
  Marcador viejo{1, {{"hub.exe", {1, "a"}}}};
  ASSERT_TRUE(escribir_marcador(viejo, dir_));
  // A folder under the temporary name keeps a file from being opened there, so the write fails
  // before the old marker is touched.
  fs::create_directory(dir_ / ".mf_install.json.part");  // the write cannot even start
  auto r = escribir_marcador({2, {}}, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plano(), "escribir " + (dir_ / ".mf_install.json").string());
  // The earlier marker still reads back whole, with its version 1 and its entry.
  EXPECT_EQ(leer_marcador(dir_), viejo);
}

}  // namespace
}  // namespace mf
