/*
 * Checks how an install folder is compared with a new manifest to choose which blocks to download,
 * and how leftover block files are removed afterwards. Each fixture test builds a temporary folder
 * holding block files and, where needed, an installed manifest copy, damages some of it and
 * compares the chosen sequence numbers with a written-out list. Block content is derived from
 * sequence number and size, so manifest hashes and files on disk agree until a test breaks one of
 * them. Several tests ask the same question through more than one overload, with the installed
 * manifest passed in or read from the folder, and expect equal answers.
 */
#include "mf/engine/disco/bloques.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "mf/crypt/blake3.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

std::string contenido(std::uint32_t seq, std::uint32_t size) {
  // One letter repeated: seq 1 gives 'b', seq 3 gives 'd'. Letters recur only after 26 numbers, so
  // seqs 1 to 11 used here all differ in content.
  return std::string(size, static_cast<char>('a' + seq % 26));
}

BlockRef bloque(std::uint32_t seq, std::uint32_t size) { return {seq, size, crypt::hash_hex(contenido(seq, size))}; }

// Only the version and the blocks come from the manifest; the sizes are written as 0 and the file
// list as empty, which is enough for the comparisons made here.
std::string json_de(const Manifest& m) {
  std::string bloques;
  for (const auto& b : m.blocks) {
    bloques +=
        fmt::format("{}{{\"seq\":{},\"size\":{},\"hash\":\"{}\"}}", bloques.empty() ? "" : ",", b.seq, b.size, b.hash);
  }
  return fmt::format(R"({{"version":{},"block_size":0,"total_size":0,"files":[],"blocks":[{}]}})", m.version, bloques);
}

class Bloques : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char plantilla[] = "/tmp/mf-bloques-XXXXXX";
    dir_ = mkdtemp(plantilla);
    // TopeMaxBlocks leaves this variable set; a cap inherited from it or from the caller's shell
    // would shorten the lists the other tests expect.
    unsetenv("MF_MAX_BLOCKS");
    // Index i holds seq i + 1 with size 100 + seq, so blocks[1] is seq 2 with 102 bytes. The tests
    // below rely on this offset.
    for (std::uint32_t s = 1; s <= 10; ++s) nuevo_.blocks.push_back(bloque(s, 100 + s));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void escribir(const std::string& nombre, std::string_view datos) {
    fs::create_directories(dir_ / "blocks");
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the data is complete before the code under test looks at it.
    std::ofstream(dir_ / "blocks" / nombre, std::ios::binary) << datos;
  }
  // Writes block files only. Without a separate index.mf the folder still counts as having no
  // installed copy.
  void escribir_todos(const Manifest& m) {
    for (const auto& b : m.blocks) escribir(nombre_bloque(b.seq), contenido(b.seq, b.size));
  }
  std::vector<std::uint32_t> seqs(const std::vector<BlockRef>& bloques) {
    std::vector<std::uint32_t> s;
    for (const auto& b : bloques) s.push_back(b.seq);
    return s;
  }

  fs::path dir_;
  Manifest nuevo_;
};

TEST(NombreBloque, AlMenosOchoCifras) {
  EXPECT_EQ(nombre_bloque(7), "00000007.mfb");
  EXPECT_EQ(nombre_bloque(0), "00000000.mfb");
  // Eight digits are a minimum width: longer numbers keep all their digits, up to the largest
  // 32-bit value.
  EXPECT_EQ(nombre_bloque(123456789), "123456789.mfb");
  EXPECT_EQ(nombre_bloque(100000000), "100000000.mfb");
  EXPECT_EQ(nombre_bloque(4294967295u), "4294967295.mfb");
}

TEST_F(Bloques, SinCopiaInstaladaSeBajaTodo) {
  escribir_todos(nuevo_);
  EXPECT_EQ(manifest_instalado(dir_), std::nullopt);
  // All ten files are present and intact, yet all are chosen: without an installed manifest or the
  // content check, nothing vouches for them.
  EXPECT_EQ(seqs(seleccionar_bloques(dir_, nuevo_, nullptr, false)),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Bloques, SeleccionRapida) {
  escribir_todos(nuevo_);
  escribir("index.mf", json_de(nuevo_));
  auto instalado = manifest_instalado(dir_);
  ASSERT_TRUE(instalado);
  EXPECT_TRUE(seleccionar_bloques(dir_, nuevo_, &*instalado, false).empty());

  Manifest cambiado = nuevo_;
  cambiado.blocks[1].hash = std::string(64, '0');     // new hash, file of the right size
  escribir(nombre_bloque(4), contenido(4, 103));      // one byte short
  fs::remove(dir_ / "blocks" / nombre_bloque(6));     // missing
  escribir(nombre_bloque(8), std::string(108, 'z'));  // damaged but of the right length: left alone
  cambiado.blocks.push_back(bloque(11, 5));           // new seq
  const auto elegidos = seleccionar_bloques(dir_, cambiado, &*instalado, false);
  EXPECT_EQ(seqs(elegidos), (std::vector<std::uint32_t>{2, 4, 6, 11}));
  EXPECT_EQ(elegidos[0], cambiado.blocks[1]);  // a copy of the new manifest's record
  // The same read straight from the folder's installed copy.
  EXPECT_EQ(seqs(seleccionar_bloques(dir_, nuevo_, false)), (std::vector<std::uint32_t>{4, 6}));
  // index.mf still holds the manifest that `instalado` was read from, so both overloads must
  // return the same records.
  EXPECT_EQ(seleccionar_bloques(dir_, cambiado, false), elegidos);
}

TEST_F(Bloques, ComparacionConLaCopiaInstaladaSinGuardarla) {
  escribir_todos(nuevo_);
  Manifest instalado = nuevo_;
  instalado.blocks[2].hash = std::string(64, 'f');       // seq 3 changed...
  instalado.blocks.push_back(nuevo_.blocks[2]);          // ...but the later record of seq 3 counts
  instalado.blocks.push_back(bloque(4, 1));              // seq 4: the later record differs
  // The extra records were appended at the end, so index 6 is still seq 7.
  instalado.blocks.erase(instalado.blocks.begin() + 6);  // seq 7 absent
  escribir("index.mf", json_de(instalado));
  const std::vector<bool> esperado = cambiados(nuevo_, &instalado);
  // One flag per block of the new manifest, by position: index 3 is seq 4 and index 6 is seq 7.
  // Seq 3 stays false because its later record restores the original hash.
  EXPECT_EQ(esperado, (std::vector<bool>{false, false, false, true, false, false, true, false, false, false}));
  EXPECT_EQ(cambiados_desde_instalado(nuevo_, dir_), esperado);
  EXPECT_EQ(blocks_to_fetch(nuevo_, &instalado), (std::vector<std::uint32_t>{4, 7}));

  // A copy that fails after its blocks were read (a bad path in "files", written after "blocks")
  // counts as none: every block changed.
  escribir("index.mf", R"({"blocks":[)" + json_de(nuevo_).substr(json_de(nuevo_).find("\"blocks\":[") + 10) +
                           R"(,"version":1,"block_size":0,"total_size":0,"files":[["../x",0,0,""]]})");
  EXPECT_EQ(cambiados_desde_instalado(nuevo_, dir_), std::vector<bool>(10, true));
  EXPECT_EQ(seleccionar_bloques(dir_, nuevo_, false).size(), 10u);
}

// With the bytes the new manifest was read from, an installed copy of the same bytes is not read
// again; the choice is the same as when it is read, in every case.
TEST_F(Bloques, CopiaInstaladaDeLosMismosBytes) {
  escribir_todos(nuevo_);
  Manifest repetido = nuevo_;
  repetido.blocks.push_back(bloque(3, 1));  // seq 3 twice, of two hashes: the first one counts as changed
  std::string otro_byte = json_de(nuevo_);
  // The offset 8 skips `"hash":"` and lands on the first character of the last block's hash.
  // Flipping one bit changes seq 10 alone and keeps the length, so a comparison by size would miss
  // it.
  otro_byte[otro_byte.rfind("\"hash\":\"") + 8] ^= 1;
  struct Caso {
    const Manifest& nuevo;
    std::optional<std::string> instalado;  // bytes of the installed copy; none: no copy
    std::vector<std::uint32_t> esperado;
  };
  // The fourth case adds a trailing space: the bytes differ from the new manifest's, but the
  // blocks read from them are equal, so nothing is chosen.
  const Caso casos[] = {
      {nuevo_, json_de(nuevo_), {}},
      {repetido, json_de(repetido), {3}},
      {nuevo_, otro_byte, {10}},
      {nuevo_, json_de(nuevo_) + " ", {}},
      {nuevo_, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : casos) {
    // Kept outside "blocks" so that it is not mistaken for the installed copy.
    const fs::path bytes = dir_ / "nuevo.mf";
    std::ofstream(bytes, std::ios::binary) << json_de(c.nuevo);
    auto copia = CopiaManifest::abrir(bytes);
    ASSERT_TRUE(copia);
    // Removes the previous case's copy, without which the case that has none would find an old
    // one. Removing a missing file is not an error.
    fs::remove(dir_ / "blocks" / "index.mf");
    if (c.instalado) escribir("index.mf", *c.instalado);
    EXPECT_EQ(seqs(seleccionar_bloques(dir_, c.nuevo, false, &*copia)), c.esperado) << json_de(c.nuevo);
    EXPECT_EQ(seqs(seleccionar_bloques(dir_, c.nuevo, false)), c.esperado) << json_de(c.nuevo);
  }
}

TEST_F(Bloques, CopiaInstaladaIlegibleCuentaComoNinguna) {
  escribir_todos(nuevo_);
  escribir("index.mf", "no es un manifest");
  EXPECT_EQ(manifest_instalado(dir_), std::nullopt);
  EXPECT_EQ(seleccionar_bloques(dir_, nuevo_, nullptr, false).size(), 10u);
  EXPECT_EQ(seleccionar_bloques(dir_, nuevo_, false).size(), 10u);
}

// No block files are written, so all ten blocks are wanted and the count shows the cap alone. One
// leading '+' is accepted; blanks, a minus sign, an empty value, a lone '+' and 2^64 leave the
// list uncapped, whereas "0" is a real cap that chooses nothing.
TEST_F(Bloques, TopeMaxBlocks) {
  struct Caso {
    const char* valor;
    std::size_t cuantos;
  } casos[] = {{"3", 3},
               {"+3", 3},
               {" 3", 10},
               {"3 ", 10},
               {"-3", 10},
               {"0", 0},
               {"99", 10},
               {"10", 10},
               {"", 10},
               {"+", 10},
               {"18446744073709551616", 10},
               {"18446744073709551615", 10}};
  for (const auto& c : casos) {
    setenv("MF_MAX_BLOCKS", c.valor, 1);
    for (bool verificar : {false, true}) {
      // The initial 99 shows that the output list is replaced, not appended to: when nothing is
      // left out it must end up empty.
      std::vector<std::uint32_t> dejados{99};
      const auto elegidos = seleccionar_bloques(dir_, nuevo_, nullptr, verificar, &dejados);
      EXPECT_EQ(elegidos.size(), c.cuantos) << '"' << c.valor << '"';
      // The ones left out are the rest of the list, in its order.
      std::vector<std::uint32_t> resto;
      // With a cap of 3 this gives 4 to 10; with 10 chosen it starts at 11 and stays empty.
      for (std::uint32_t seq = static_cast<std::uint32_t>(c.cuantos) + 1; seq <= 10; ++seq) resto.push_back(seq);
      EXPECT_EQ(dejados, resto) << '"' << c.valor << '"';
    }
    const auto elegidos = seleccionar_bloques(dir_, nuevo_, nullptr, false);
    EXPECT_EQ(elegidos.size(), c.cuantos) << '"' << c.valor << '"';
    if (c.cuantos == 3) {
      EXPECT_EQ(seqs(elegidos), (std::vector<std::uint32_t>{1, 2, 3}));
    }
  }
}

TEST_F(Bloques, ComprobacionDeContenido) {
  escribir_todos(nuevo_);
  escribir(nombre_bloque(3), std::string(103, 'z'));  // right length, wrong content
  fs::remove(dir_ / "blocks" / nombre_bloque(5));
  escribir(nombre_bloque(7), contenido(7, 106));  // short
  Manifest m = nuevo_;
  std::string mayusculas = m.blocks[8].hash.texto();
  for (auto& c : mayusculas) c = static_cast<char>(std::toupper(c));
  m.blocks[8].hash = mayusculas;  // upper-case never matches
  // With the content check on, the files decide even without an installed manifest: the six intact
  // ones are left out. Seq 3 has the right length and is caught only by its hash; seq 9 is intact
  // but its upper-case hash does not match.
  EXPECT_EQ(seqs(seleccionar_bloques(dir_, m, nullptr, true)), (std::vector<std::uint32_t>{3, 5, 7, 9}));
}

TEST_F(Bloques, PorSeqEnOrdenDeLaListaYSinRepetir) {
  Manifest m;
  m.blocks = {bloque(5, 1), bloque(6, 2), {5, 9, "otro"}};
  // The result follows the order asked for, not the manifest's: 6 comes first, 42 is skipped as
  // unknown, and the repeated 5 and 6 add nothing.
  const auto r = bloques_por_seq({6, 5, 42, 5, 6}, m);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], m.blocks[1]);
  EXPECT_EQ(r[1], m.blocks[0]);  // the first block of that seq
}

TEST_F(Bloques, Limpieza) {
  Manifest m;
  m.blocks = {bloque(1, 1), bloque(2, 1)};
  escribir("00000001.mfb", "a");
  escribir("00000002.mfb", "a");
  escribir("00000003.mfb", "a");
  escribir("7.mfb", "a");
  escribir("00000001.part", "a");
  escribir("hub.part", "a");
  escribir("00000004.MFB", "a");
  escribir("index.mf", "{}");
  escribir("notas.txt", "a");
  fs::create_directory(dir_ / "blocks" / "carpeta.mfb");
  // The four removed are 00000003.mfb, 7.mfb and both .part files. Cleaning goes by name, not
  // content: 00000001.mfb stays although its "a" is not seq 1's content. The upper-case extension
  // and the directory are left alone.
  EXPECT_EQ(limpiar_bloques(dir_, m), 4u);
  std::set<std::string> quedan;
  for (const auto& e : fs::directory_iterator(dir_ / "blocks")) quedan.insert(e.path().filename().string());
  EXPECT_EQ(quedan, (std::set<std::string>{"00000001.mfb", "00000002.mfb", "00000004.MFB", "carpeta.mfb", "index.mf",
                                           "notas.txt"}));
  // An empty manifest lists no block, so the two block files kept before go as well.
  EXPECT_EQ(limpiar_bloques(dir_, Manifest{}), 2u);
  EXPECT_EQ(limpiar_bloques(dir_ / "no-existe", m), 0u);
}

}  // namespace
}  // namespace mf
