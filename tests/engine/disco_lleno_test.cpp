// An install folder on a small file system that fills up in the middle of an update: the run fails
// with the system's text, the marker keeps the last finished install, and a later run with room
// completes. The file system is a size-limited tmpfs mounted by the test in a mount namespace of
// its own (skipped where that is not permitted).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/bloques.hpp"
#include "mf/engine/instalador.hpp"
#include "mf/engine/marcador.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::leer;

// A tmpfs of `tam` on `punto`, seen only by this thread and the threads it starts.
class DiscoPequeno {
 public:
  DiscoPequeno(const fs::path& punto, const std::string& tam) : punto_(punto) {
    fs::create_directories(punto);
    if (::unshare(CLONE_NEWNS) != 0) {
      motivo_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    // Nothing mounted here may reach the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("mf-prueba", punto.c_str(), "tmpfs", 0, ("size=" + tam).c_str()) != 0) {
      motivo_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    montado_ = true;
  }
  ~DiscoPequeno() {
    if (montado_) ::umount2(punto_.c_str(), MNT_DETACH);
  }
  DiscoPequeno(const DiscoPequeno&) = delete;
  DiscoPequeno& operator=(const DiscoPequeno&) = delete;

  bool montado() const { return montado_; }
  const std::string& motivo() const { return motivo_; }
  bool agrandar(const std::string& tam) {
    return ::mount("mf-prueba", punto_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + tam).c_str()) == 0;
  }

 private:
  fs::path punto_;
  bool montado_ = false;
  std::string motivo_;
};

TEST(DiscoLleno, FallaConElTextoDelSistemaYLuegoCompleta) {
  prueba::CarpetaTemporal tmp;
  fs::create_directories(tmp / "tmp");
  prueba::VariableTemporal tmpdir("TMPDIR", (tmp / "tmp").string());
  unsetenv("MF_MAX_BLOCKS");
  DiscoPequeno disco(tmp / "disco", "1m");
  if (!disco.montado()) GTEST_SKIP() << "no se puede montar un sistema de archivos pequeño aquí: " << disco.motivo();

  prueba::CosturasDePrueba costuras;
  prueba::DepotFalso depot;
  const fs::path carpeta = tmp / "disco" / "juego";
  auto instalar = [&](Manifest* manifest) -> Resultado<void> {
    Instalador i(carpeta, *Origen::con_base(depot.base()));
    auto plan = i.consultar(false);
    if (!plan) return std::unexpected(plan.error());
    if (manifest) *manifest = plan->manifest;
    return i.instalar(*plan, nullptr);
  };

  // Version 1 (eight blocks of 64 KiB and the loose files) fits.
  ASSERT_TRUE(prueba::publicar_en(depot, {.version = 1, .bloques = 8}, tmp / "v1"));
  Manifest v1;
  auto r = instalar(&v1);
  ASSERT_TRUE(r) << r.error().completo();
  const std::string marcador_v1 = leer(ruta_marcador(carpeta));
  const std::string copia_v1 = leer(carpeta_bloques(carpeta) / "index.mf");

  // Version 2 has forty blocks: the disk fills up half way.
  ASSERT_TRUE(prueba::publicar_en(depot, {.version = 2, .bloques = 40}, tmp / "v2"));
  Manifest v2;
  r = instalar(&v2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().completo().find(std::strerror(ENOSPC)), std::string::npos) << r.error().completo();
  EXPECT_EQ(leer(ruta_marcador(carpeta)), marcador_v1);
  EXPECT_EQ(leer(carpeta_bloques(carpeta) / "index.mf"), copia_v1);
  auto hash_de = [](const Manifest& m, std::uint32_t seq) -> std::string {
    for (const auto& b : m.blocks)
      if (b.seq == seq) return b.hash.texto();
    return {};
  };
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
    EXPECT_NE(e.path().extension(), ".part") << e.path();
    if (e.path().extension() != ".mfb") continue;
    const std::uint32_t seq = static_cast<std::uint32_t>(std::stoul(e.path().stem().string()));
    const std::string h = crypt::hash_hex(leer(e.path()));
    EXPECT_TRUE(h == hash_de(v1, seq) || h == hash_de(v2, seq)) << e.path();
  }

  // With room, the next run completes.
  ASSERT_TRUE(disco.agrandar("16m"));
  r = instalar(&v2);
  ASSERT_TRUE(r) << r.error().completo();
  for (const auto& b : v2.blocks)
    EXPECT_EQ(crypt::hash_hex(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq))), b.hash) << b.seq;
  for (const auto& s : publicar::archivos_sueltos(2)) EXPECT_EQ(leer(carpeta / s.nombre), s.contenido) << s.nombre;
  auto m = leer_marcador(carpeta);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 2u);
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

}  // namespace
}  // namespace mf
