#include "mf/engine/manifest/texto_hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mf/crypt/blake3.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {
namespace {

const std::string kDigest = crypt::hash_hex(std::string_view("bloque"));

std::string mayusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(TextoHash, UnDigestEnMinusculasCoincideConSuDigest) {
  const TextoHash h(kDigest);
  EXPECT_EQ(h.texto(), kDigest);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_TRUE(h.coincide(crypt::Hasher().actualizar(std::string_view("bloque")).digest()));
  EXPECT_FALSE(h.coincide(crypt::Hasher().actualizar(std::string_view("otro")).digest()));
  EXPECT_EQ(h, TextoHash(kDigest));
  EXPECT_EQ(h, kDigest);
  EXPECT_EQ(fmt::format("[{}]", h), "[" + kDigest + "]");
}

TEST(TextoHash, CualquierOtroTextoSeGuardaTalCualYNuncaCoincide) {
  const std::string casos[] = {
      "",
      mayusculas(kDigest),
      kDigest.substr(0, 63),
      kDigest + "0",
      kDigest.substr(0, 62) + "g0",
      kDigest.substr(0, 62) + " 0",
      kDigest.substr(0, 31) + "\xC3\xA9" + kDigest.substr(33),
      std::string("\0a", 2),
      "x",
  };
  const auto digest = crypt::Hasher().actualizar(std::string_view("bloque")).digest();
  for (const auto& texto : casos) {
    const TextoHash h(texto);
    EXPECT_EQ(h.texto(), texto);
    EXPECT_EQ(h.size(), texto.size());
    EXPECT_FALSE(h.coincide(digest)) << texto;
    EXPECT_EQ(h, texto);
    EXPECT_NE(h, TextoHash(kDigest)) << texto;
    EXPECT_NE(h, kDigest) << texto;
    const TextoHash copia = h;  // copies keep the text too
    EXPECT_EQ(copia, h);
    EXPECT_EQ(copia.texto(), texto);
  }
  EXPECT_NE(TextoHash(""), TextoHash("x"));
  EXPECT_NE(TextoHash(mayusculas(kDigest)), TextoHash(kDigest));
  EXPECT_EQ(TextoHash(), TextoHash(""));
}

TEST(TextoHash, ElManifestDevuelveCadaTextoExacto) {
  const std::string raro = mayusculas(kDigest);
  auto m = Manifest::parse(R"({"version":1,"block_size":1,"total_size":1,"files":[["a",0,1,")" + raro +
                           R"("]],"blocks":[[1,1,")" + kDigest + R"("],[2,1,""],[3,1,"\u0041b"]]})");
  ASSERT_TRUE(m) << m.error().texto();
  EXPECT_EQ(m->files[0].hash.texto(), raro);
  EXPECT_EQ(m->blocks[0].hash.texto(), kDigest);
  EXPECT_EQ(m->blocks[1].hash.texto(), "");
  EXPECT_EQ(m->blocks[2].hash.texto(), "Ab");
}

}  // namespace
}  // namespace mf
