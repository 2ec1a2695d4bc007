/*
 * Compares hashing, keyed extended output and the page-based keystream with what the b3sum command
 * gives for the same bytes. The fixture writes message and key to files in a temporary folder,
 * runs b3sum through a shell and joins its per-page outputs into a reference keystream. The tests
 * outside the fixture need no external tool: they compare results of apply_keystream with one
 * another across positions and keys, and look at the manifest key's bytes.
 */
#include "mf/crypt/cifrado.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "mf/crypt/blake3.hpp"
#include "mf/crypt/clave_manifest.hpp"

namespace mf::crypt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Copies exactly as many bytes as a key holds and checks no length, so the text must be at least
// that long; both literals passed here have 32 characters.
Clave clave_de(std::string_view texto) {
  Clave c{};
  std::copy_n(texto.begin(), c.size(), c.begin());
  return c;
}

// b3sum (the reference tool) is the oracle: a fresh folder per test for its input files.
class ConB3sum : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable string rather than
    // a literal.
    std::string plantilla = (fs::temp_directory_path() / "mf-cifrado-XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    carpeta_ = plantilla;
  }
  void TearDown() override { fs::remove_all(carpeta_); }

  fs::path escribir(const std::string& nombre, const void* datos, std::size_t largo) {
    fs::path p = carpeta_ / nombre;
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(datos), static_cast<std::streamsize>(largo));
    return p;
  }

  // Raw output of `b3sum [--keyed] --length N --raw` over a file.
  Bytes b3sum(const Bytes& mensaje, std::size_t largo, const Clave* clave = nullptr) {
    auto entrada = escribir("entrada", mensaje.data(), mensaje.size());
    std::string orden = "timeout 60 b3sum --length " + std::to_string(largo) + " --raw '" + entrada.string() + "'";
    // With --keyed, b3sum reads the key from standard input, which is why the message is given as
    // a file name.
    if (clave) orden += " --keyed < '" + escribir("clave", clave->data(), clave->size()).string() + "'";
    Bytes salida(largo);
    FILE* f = popen(orden.c_str(), "r");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fread(salida.data(), 1, largo, f), largo) << orden;
    EXPECT_EQ(pclose(f), 0) << orden;
    return salida;
  }

  // The keystream of the first `paginas` pages, as b3sum computes each page.
  Bytes keystream(const Clave& clave, std::size_t paginas) {
    Bytes todo;
    for (std::uint64_t n = 0; n < paginas; ++n) {
      Bytes indice(8);
      // The page number is the message, as eight little-endian bytes: page 258 would be 02 01
      // followed by six zeros.
      for (int k = 0; k < 8; ++k) indice[k] = static_cast<std::uint8_t>(n >> (8 * k));
      auto pagina = b3sum(indice, kPaginaKeystream, &clave);
      todo.insert(todo.end(), pagina.begin(), pagina.end());
    }
    return todo;
  }

  fs::path carpeta_;
};

Bytes muestra(std::size_t largo) {
  Bytes b(largo);
  for (std::size_t i = 0; i < largo; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

const Clave kClave = clave_de("mf-manifest-key-0123456789abcdef");

TEST_F(ConB3sum, HashPlanoYIncremental) {
  EXPECT_EQ(hash_hex(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  auto datos = muestra(5000);
  auto esperado = a_hex(b3sum(datos, 32));
  EXPECT_EQ(hash_hex(datos), esperado);
  Hasher h;
  std::span<const std::uint8_t> todo(datos);
  // Pieces of 1, 1023 and 3976 bytes: the second ends exactly on BLAKE3's 1024-byte chunk
  // boundary, and the third spans several chunks.
  h.actualizar(todo.first(1)).actualizar(todo.subspan(1, 1023)).actualizar(todo.subspan(1024));
  Hasher copia = h;  // a copy carries the state
  EXPECT_EQ(h.hex(), esperado);
  EXPECT_EQ(copia.hex(), esperado);
}

TEST_F(ConB3sum, SalidaExtendidaConClaveDesdeUnaPosicion) {
  auto datos = muestra(40);
  auto larga = b3sum(datos, 9000, &kClave);
  Hasher h(kClave);
  h.actualizar(datos);
  Bytes trozo(1000);
  h.salida(8000, trozo);
  EXPECT_EQ(trozo, Bytes(larga.begin() + 8000, larga.end()));
}

TEST_F(ConB3sum, KeystreamPorPaginas) {
  // Three pages of 4096 bytes are 12288, exactly where the furthest case ends (4000 + 8288).
  const Bytes ks = keystream(kClave, 3);
  // (start position, length) pairs around the page boundaries.
  const std::pair<std::uint64_t, std::size_t> casos[] = {
      {0, 0}, {0, 10}, {0, 4096}, {0, 4097}, {4095, 2}, {4096, 1}, {100, 8000}, {4000, 8288}, {8191, 1},
  };
  for (auto [inicio, largo] : casos) {
    auto plano = muestra(largo);
    auto buffer = plano;
    apply_keystream(kClave, inicio, buffer);
    for (std::size_t j = 0; j < largo; ++j)
      ASSERT_EQ(buffer[j], plano[j] ^ ks[inicio + j]) << "start " << inicio << " byte " << j;
    // XOR with the same keystream from the same position undoes itself, so one function both
    // ciphers and deciphers.
    apply_keystream(kClave, inicio, buffer);
    EXPECT_EQ(buffer, plano) << "applying twice restores, start " << inicio;
  }
}

// A slice ciphered alone, given its offset in the whole, must match the same slice of the whole
// ciphered in one go. The last case, 8192 + 4219 = 12411, reaches the final byte.
TEST(Cifrado, TrozoEnSuPropiaPosicion) {
  auto todo = muestra(3 * 4096 + 123);
  auto cifrado = todo;
  apply_keystream(kClave, 0, cifrado);
  for (auto [inicio, largo] : {std::pair<std::size_t, std::size_t>{1, 4096}, {4095, 3}, {5000, 7000}, {8192, 4219}}) {
    Bytes trozo(todo.begin() + static_cast<long>(inicio), todo.begin() + static_cast<long>(inicio + largo));
    apply_keystream(kClave, inicio, trozo);
    EXPECT_TRUE(std::equal(trozo.begin(), trozo.end(), cifrado.begin() + static_cast<long>(inicio))) << inicio;
  }
}

TEST(Cifrado, OtraClaveOtroKeystream) {
  // Over zeros, XOR leaves the bare keystream in the buffers, so comparing them compares
  // keystreams; the last check rules out one that is all zeros.
  Bytes a(64), b(64);
  apply_keystream(kClave, 0, a);
  apply_keystream(clave_de("another-key-0123456789abcdef0123"), 0, b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64));
}

TEST(Cifrado, ClaveDelManifestEsAsciiImprimible) {
  for (auto b : kClaveManifest) {
    EXPECT_GE(b, 0x20);
    EXPECT_LE(b, 0x7E);
  }
}

}  // namespace
}  // namespace mf::crypt
