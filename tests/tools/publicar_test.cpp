// mf-publicar run as a user runs it, its output read back with the engine's own manifest loading.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mf/core/archivo.hpp"
#include "mf/core/proceso.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"
#include "mf/engine/flujos/binarios.hpp"
#include "mf/engine/manifest/manifest.hpp"
#include "plazos.hpp"

// POSIX leaves this declaration to the program. publicar() passes it on, so the tool runs with the
// test's own environment.
extern char** environ;

namespace mf {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Salida {
  // Stays -1 when the program could not be started or did not end in time, which matches none of
  // the codes the tests expect.
  int codigo = -1;
  std::string out, err;
};

// Runs mf-publicar with these arguments; its output goes through files in `tmp`.
Salida publicar(const fs::path& tmp, std::vector<std::string> args) {
  // The program's path goes in before the pointers below are taken, because inserting moves the
  // strings they point into. `args` is a copy owned by this call, so the pointers hold until the
  // child has started.
  args.insert(args.begin(), MF_PUBLICAR);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (tmp / "out.txt").string(), err = (tmp / "err.txt").string();
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // Descriptors 1 and 2 of the child open straight onto files. Unlike a pipe, a file never fills
  // up and blocks the child while nobody reads.
  posix_spawn_file_actions_addopen(&acciones, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&acciones, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  Salida s;
  if (posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ) == 0) {
    const std::optional<int> estado = prueba::esperar_hijo(pid);
    EXPECT_TRUE(estado) << "mf-publicar did not end";
    // A normal end gives the exit code. Death by a signal gives 128 plus its number, as shells do:
    // SIGKILL, 9, becomes 137.
    if (estado) s.codigo = WIFEXITED(*estado) ? WEXITSTATUS(*estado) : 128 + WTERMSIG(*estado);
  }
  posix_spawn_file_actions_destroy(&acciones);
  s.out = leer_archivo(out).value_or("");
  s.err = leer_archivo(err).value_or("");
  return s;
}

// Every file under a folder by its path relative to it, "/" between folders.
std::map<std::string, std::string> contenido(const fs::path& carpeta) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (e.is_regular_file()) m[fs::relative(e.path(), carpeta).generic_string()] = leer_archivo(e.path()).value();
  return m;
}

// The loose files the engine knows of: the fallback list, the launcher and the session program.
const std::vector<std::string> kSueltos = [] {
  // Taken from the engine's own list, so a binary added there is expected in the published folder
  // without a change here.
  std::vector<std::string> v(binarios_conocidos().begin(), binarios_conocidos().end());
  v.emplace_back(LANZADOR);
  v.emplace_back(PROGRAMA_SESION);
  return v;
}();

// Gives each test its own folder. The spaces in its name make every run also a check that the tool
// copes with such paths. mkdtemp writes the final name over the X's in place, which is why the
// template is a mutable string.
class Publicar : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plantilla = (fs::temp_directory_path() / "mf publicar XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    tmp_ = plantilla;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Publishes into tmp/nombre and expects success.
  fs::path publicado(const std::string& nombre, std::vector<std::string> extra = {}) {
    const fs::path dir = tmp_ / nombre;
    // The output option goes first and the test's extras follow: {"--plano"} becomes --salida DIR
    // --plano.
    extra.insert(extra.begin(), {"--salida", dir.string()});
    const Salida s = publicar(tmp_, extra);
    // An EXPECT, since the fatal ASSERT forms can only be used in functions returning void. After
    // a failure the test goes on with whatever the folder holds.
    EXPECT_EQ(s.codigo, 0) << s.err;
    return dir;
  }

  fs::path tmp_;
};

// The manifest as the engine loads it, with every block file and data file checked against it.
Manifest comprobado(const fs::path& dir) {
  auto m = load_manifest(dir / "blocks");
  EXPECT_TRUE(m) << m.error().completo();
  // An empty manifest after a failed load lets the caller's own checks run and fail instead of
  // reading a missing value.
  if (!m) return {};
  std::string flujo;  // the block stream: the blocks in manifest order
  // Collects the names that `blocks` may hold: the manifest itself and one file for each block it
  // lists. Block 7, for example, is 00000007.mfb.
  std::set<std::string> nombres = {"index.mf"};
  for (const BlockRef& b : m->blocks) {
    const std::string nombre = fmt::format("{:08}.mfb", b.seq);
    nombres.insert(nombre);
    auto bytes = leer_archivo(dir / "blocks" / nombre);
    EXPECT_TRUE(bytes) << nombre;
    if (!bytes) continue;
    EXPECT_EQ(bytes->size(), b.size) << nombre;
    EXPECT_EQ(crypt::hash_hex(*bytes), b.hash) << nombre;
    flujo += *bytes;
  }
  std::set<std::string> presentes;
  for (const auto& e : fs::directory_iterator(dir / "blocks")) presentes.insert(e.path().filename().string());
  // Equal sets, not just inclusion: a leftover file that the manifest does not list fails here as
  // surely as a missing block.
  EXPECT_EQ(presentes, nombres);
  EXPECT_EQ(m->total_size, flujo.size());
  // Runs along the stream as the sum of the sizes so far. Each data file must start exactly there,
  // so a gap, an overlap or a wrong order shows up, and the last one must end where the blocks
  // end.
  std::uint64_t offset = 0;
  for (const FileEntry& f : m->files) {
    EXPECT_EQ(f.offset, offset) << f.path;  // the data files cover the stream end to end
    // Hashed from the joined stream and not from one block file, as a data file may cross block
    // borders.
    EXPECT_EQ(crypt::hash_hex(std::string_view(flujo).substr(f.offset, f.size)), f.hash) << f.path;
    offset += f.size;
  }
  EXPECT_EQ(offset, flujo.size());
  return *m;
}

std::vector<std::uint32_t> seqs(const Manifest& m) {
  std::vector<std::uint32_t> v;
  for (const auto& b : m.blocks) v.push_back(b.seq);
  return v;
}

TEST_F(Publicar, PinesCommitIgualesALaHerramienta) {
  const Salida s = publicar(tmp_, {"--pines"});
  ASSERT_EQ(s.codigo, 0) << s.err;
  auto archivo = leer_archivo(fs::path(MF_RAIZ) / "cmake/pines.cmake");
  ASSERT_TRUE(archivo) << archivo.error().completo();
  // Compared byte for byte, so even a difference in spacing or in the last line end fails.
  EXPECT_EQ(*archivo, s.out) << "regenerate cmake/pines.cmake with mf-publicar --pines";

  // Each setting is the digest of the file as published.
  const fs::path dir = publicado("v1");
  // Pairs the ending of each MF_PIN_ setting with the file whose digest it holds.
  const std::pair<const char*, const char*> pines[] = {{"PAKVAULT", "PakVault.dll"},
                                                       {"MFRT", "mfrt.dll"},
                                                       {"RENDER9", "render9.dll"},
                                                       {"HUB", "hub.exe"},
                                                       {"SESSION", "mf-session.exe"}};
  for (auto [ajuste, nombre] : pines) {
    const std::string hash = crypt::hash_hex(leer_archivo(dir / nombre).value());
    EXPECT_THAT(s.out, HasSubstr(fmt::format("set(MF_PIN_{} \"{}\" CACHE STRING", ajuste, hash))) << nombre;
  }
}

// A default build installs the sample release: the engine's pins are the published files' digests.
TEST_F(Publicar, ElMotorFijaLosDigestsDeLaMuestra) {
  const fs::path dir = publicado("v1");
  for (const char* nombre : {"PakVault.dll", "mfrt.dll", "render9.dll", "hub.exe", "mf-session.exe"}) {
    EXPECT_EQ(hash_esperado(nombre), crypt::hash_hex(leer_archivo(dir / nombre).value()))
        << nombre << ": the build's MF_PIN_* settings are not those of cmake/pines.cmake";
  }
}

TEST_F(Publicar, PrimeraVersionPorOmision) {
  const fs::path dir = publicado("v1");
  const Manifest m = comprobado(dir);
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.block_size, 65536u);
  ASSERT_EQ(m.blocks.size(), 24u);
  for (std::uint32_t i = 0; i < 24; ++i) EXPECT_EQ(m.blocks[i].seq, i);
  // The default size is 24 blocks of 64 KiB, 1,572,864 bytes, with the last block full too.
  EXPECT_EQ(m.total_size, 24u * 65536u);
  EXPECT_EQ(m.files.size(), 4u);

  for (const auto& nombre : kSueltos) EXPECT_TRUE(fs::is_regular_file(dir / nombre)) << nombre;
  // The 25 are the 24 block files and index.mf.
  EXPECT_EQ(contenido(dir).size(), kSueltos.size() + 25);  // nothing else
  // The owner's execute bit matters because the engine's process call starts this file directly in
  // a later test.
  EXPECT_NE(fs::status(dir / "hub.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Publicar, ManifestCifradoOPlano) {
  // Two releases with the same options apart from --plano, so their manifests should differ only
  // by the encryption.
  const std::string cifrado = leer_archivo(publicado("cifrado") / "blocks/index.mf").value();
  const std::string plano = leer_archivo(publicado("plano", {"--plano"}) / "blocks/index.mf").value();
  ASSERT_TRUE(Manifest::parse(plano));
  EXPECT_FALSE(Manifest::parse(cifrado));
  std::string descifrado = cifrado;
  // Applying the keystream from position 0 undoes the encryption. It works in place, hence the
  // copy, and the result must equal the plain manifest byte for byte.
  crypt::apply_keystream(crypt::kClaveManifest, 0, std::span<char>(descifrado));
  EXPECT_EQ(descifrado, plano);
  // The engine's loader must take the plain form as well; the other tests give it the encrypted
  // one.
  comprobado(tmp_ / "plano");
}

TEST_F(Publicar, ElLanzadorDeMuestraAnotaDondeArranco) {
  const fs::path dir = publicado("v1");
  const fs::path trabajo = tmp_ / "juego con espacios";
  fs::create_directories(trabajo);
  // Two runs, because a launcher that overwrote its note would pass with one. The file must end up
  // with the working folder on two lines.
  for (int i = 0; i < 2; ++i) {
    auto r = ejecutar({(dir / "hub.exe").string(), {}, trabajo, false});
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(*r, 0);
  }
  EXPECT_EQ(leer_archivo(trabajo / "hub-lanzado.txt").value_or(""), trabajo.string() + "\n" + trabajo.string() + "\n");
}

TEST_F(Publicar, LaActualizacionCambiaBloquesYUnBinario) {
  const fs::path d1 = publicado("v1"), d2 = publicado("v2", {"--version", "2"});
  const Manifest m1 = comprobado(d1), m2 = comprobado(d2);
  EXPECT_EQ(m2.version, 2u);

  std::vector<std::uint32_t> esperadas;  // block 1 gone, block 24 added
  for (std::uint32_t i = 0; i <= 24; ++i)
    if (i != 1) esperadas.push_back(i);
  // Still 24 blocks: 0 to 24 without 1. The numbers keep their gap, so a block's position in the
  // list is no longer its number from block 2 on.
  EXPECT_EQ(seqs(m2), esperadas);

  // Old digests by block number, since positions in the two lists do not line up. Block 24 has no
  // old digest and so counts as added, not changed.
  std::map<std::uint32_t, std::string> antes;
  for (const auto& b : m1.blocks) antes[b.seq] = b.hash.texto();
  std::vector<std::uint32_t> cambiadas;
  for (const auto& b : m2.blocks)
    if (antes.contains(b.seq) && antes[b.seq] != b.hash) cambiadas.push_back(b.seq);
  // Every fourth block starting at 3, up to 23.
  EXPECT_EQ(cambiadas, (std::vector<std::uint32_t>{3, 7, 11, 15, 19, 23}));

  // The same block files are byte-equal; exactly one loose file differs, never a pinned one.
  const auto c1 = contenido(d1), c2 = contenido(d2);
  std::vector<std::string> distintos;
  // Looks only at names present in both releases, so the removed block 1 and the new block 24 stay
  // out. The map is sorted by path, which gives the fixed order that ElementsAre needs.
  for (const auto& [k, v] : c2)
    if (c1.contains(k) && c1.at(k) != v) distintos.push_back(k);
  EXPECT_THAT(distintos, ::testing::ElementsAre("blocks/00000003.mfb", "blocks/00000007.mfb", "blocks/00000011.mfb",
                                                "blocks/00000015.mfb", "blocks/00000019.mfb", "blocks/00000023.mfb",
                                                "blocks/index.mf", "clientcfg.dat"));
}

TEST_F(Publicar, RepublicarDejaSoloLaNuevaVersion) {
  // Version 2 in a folder of its own is the reference for the same version published over an older
  // one.
  const fs::path limpio = publicado("limpio", {"--version", "2"});
  const fs::path dir = publicado("encima");
  // A leftover that neither release lists. It has to go as well, since the comparison covers every
  // file in the folder.
  std::ofstream(dir / "blocks/00000005.part") << "resto";
  publicado("encima", {"--version", "2"});
  EXPECT_EQ(contenido(dir), contenido(limpio));  // deterministic, and stale blocks are gone
}

TEST_F(Publicar, TotalYSemilla) {
  const fs::path dir = publicado("total", {"--total", "1000000", "--tam-bloque", "64K", "--semilla", "7"});
  const Manifest m = comprobado(dir);
  // 1,000,000 / 65,536 is a little over 15, so there are 15 full blocks and a sixteenth with the
  // remaining 16,960 bytes.
  ASSERT_EQ(m.blocks.size(), 16u);
  EXPECT_EQ(m.blocks.back().size, 1000000u - 15u * 65536u);
  EXPECT_EQ(m.total_size, 1000000u);

  // The seed varies the blocks, never the loose files.
  const auto c7 = contenido(dir), c1 = contenido(publicado("uno", {"--total", "1000000"}));
  for (const auto& nombre : kSueltos) EXPECT_EQ(c7.at(nombre), c1.at(nombre)) << nombre;
  // One block is enough to show that seed 7 and the default seed give different data.
  EXPECT_NE(c7.at("blocks/00000000.mfb"), c1.at("blocks/00000000.mfb"));
}

TEST_F(Publicar, OpcionesNoValidas) {
  struct Caso {
    std::vector<std::string> args;
    std::string mensaje;
  };
  const std::string d = (tmp_ / "x").string();
  // Each message is a fragment to look for in the error output. "4G" comes back as 4294967296
  // because the suffix is already turned into bytes when the size is refused; "4X" cannot be read
  // at all and is quoted as typed.
  const Caso casos[] = {
      {{}, "falta --salida"},
      {{"--salida", d, "--version", "3"}, "--version 3: solo hay las versiones 1 y 2"},
      {{"--salida", d, "--version", "dos"}, "--version dos: valor no válido"},
      {{"--salida", d, "--bloques", "0"}, "--bloques 0"},
      {{"--salida", d, "--tam-bloque", "0"}, "--tam-bloque 0"},
      {{"--salida", d, "--tam-bloque", "4G"}, "--tam-bloque 4294967296"},
      {{"--salida", d, "--tam-bloque", "4X"}, "--tam-bloque 4X: valor no válido"},
      {{"--salida", d, "--version", "2", "--bloques", "3"}, "la versión 2 necesita al menos 4 bloques"},
      {{"--salida", d, "--bloques", "2", "--total", "5"}, "--bloques y --total no van juntos"},
      {{"--salida", d, "--otra"}, "opción desconocida: --otra"},
      {{"--salida"}, "--salida: falta su valor"},
  };
  for (const Caso& c : casos) {
    const Salida s = publicar(tmp_, c.args);
    // Code 2 means wrong usage and comes with the usage text; the failure at the end of this test
    // gives 1.
    EXPECT_EQ(s.codigo, 2) << c.mensaje;
    EXPECT_THAT(s.err, HasSubstr(c.mensaje));
    EXPECT_THAT(s.err, HasSubstr("uso: mf-publicar"));
  }
  // None of the refused calls may have made the folder: options are checked before anything is
  // written.
  EXPECT_FALSE(fs::exists(d));

  // A folder that cannot be made: a failure, with the path.
  std::ofstream(tmp_ / "archivo") << "x";
  // The parent is a regular file, so making the folder fails whatever rights the test runs with.
  const Salida s = publicar(tmp_, {"--salida", (tmp_ / "archivo/sub").string()});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_THAT(s.err, HasSubstr("crear " + (tmp_ / "archivo/sub/blocks").string()));
}

}  // namespace
}  // namespace mf
