// An install folder where writing cannot succeed however often it is tried: a small file system
// that fills up in the middle of an update, the same file system made read-only, and a folder the
// user cannot write. The run ends at once with the system's text, with no retry and no request
// beyond those in flight; the marker keeps the last finished install, and a later run that can
// write completes byte for byte. The file systems are tmpfs mounts made by the test in a mount
// namespace of its own (skipped where that is not permitted).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "otro_usuario.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::como_otro_usuario;
using prueba::leer;

// A tmpfs of `tam` on `punto`, seen only by this thread and the threads it starts.
class DiscoPequeno {
 public:
  DiscoPequeno(const fs::path& punto, const std::string& tam) : punto_(punto), tam_(tam) {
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
    tam_ = tam;
    return ::mount("mf-prueba", punto_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + tam).c_str()) == 0;
  }
  bool solo_lectura(bool si) {
    return ::mount("mf-prueba", punto_.c_str(), "tmpfs", MS_REMOUNT | (si ? MS_RDONLY : 0), ("size=" + tam_).c_str()) ==
           0;
  }

 private:
  fs::path punto_;
  std::string tam_;
  bool montado_ = false;
  std::string motivo_;
};

// Requests per key, to tell what a run asked for.
std::map<std::string, std::size_t> pedidas(const prueba::DepotFalso& depot, const fs::path& publicado) {
  std::map<std::string, std::size_t> r;
  for (const auto& e : fs::recursive_directory_iterator(publicado)) {
    if (!e.is_regular_file()) continue;
    const std::string key = e.path().lexically_relative(publicado).generic_string();
    r[key] = depot.cuantas(key);
  }
  return r;
}

// Each object asked for at most once between the two counts; how many were asked for.
std::size_t una_vez_cada_una(const std::map<std::string, std::size_t>& antes,
                             const std::map<std::string, std::size_t>& despues) {
  std::size_t pedidos = 0;
  for (const auto& [key, n] : despues) {
    const std::size_t nuevas = n - antes.at(key);
    EXPECT_LE(nuevas, 1u) << key;
    pedidos += nuevas;
  }
  return pedidos;
}

class Disco : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "tmp");
    unsetenv("MF_MAX_BLOCKS");
  }

  Resultado<Plan> consultar(const fs::path& carpeta) {
    return Instalador(carpeta, *Origen::con_base(depot_.base())).consultar(false);
  }
  Resultado<void> instalar(const fs::path& carpeta, const Plan& plan) {
    return Instalador(carpeta, *Origen::con_base(depot_.base())).instalar(plan, nullptr);
  }
  Resultado<void> instalar(const fs::path& carpeta) {
    auto plan = consultar(carpeta);
    if (!plan) return std::unexpected(plan.error());
    return instalar(carpeta, *plan);
  }

  // What a clean install of the depot's release leaves.
  std::map<std::string, std::string> limpia() {
    auto r = instalar(tmp_ / "limpia");
    EXPECT_TRUE(r) << r.error().completo();
    return prueba::foto(tmp_ / "limpia");
  }

  prueba::CarpetaTemporal tmp_;
  prueba::VariableTemporal tmpdir_{"TMPDIR", (tmp_ / "tmp").string()};
  prueba::CosturasDePrueba costuras_;
  prueba::DepotFalso depot_;
};

TEST_F(Disco, LlenoFallaConElTextoDelSistemaYLuegoCompleta) {
  DiscoPequeno disco(tmp_ / "disco", "1m");
  if (!disco.montado()) GTEST_SKIP() << "no se puede montar un sistema de archivos pequeño aquí: " << disco.motivo();
  const fs::path carpeta = tmp_ / "disco" / "juego";

  // Version 1 (eight blocks of 64 KiB and the loose files) fits.
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 1, .bloques = 8}, tmp_ / "v1"));
  auto r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  const std::string marcador_v1 = leer(ruta_marcador(carpeta));
  const std::string copia_v1 = leer(carpeta_bloques(carpeta) / "index.mf");
  auto v1 = consultar(carpeta);
  ASSERT_TRUE(v1);

  // Version 2 has forty blocks: the disk fills up a few blocks in. The run ends there: no block is
  // tried twice and none after those in flight.
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .bloques = 40}, tmp_ / "v2"));
  auto v2 = consultar(carpeta);
  ASSERT_TRUE(v2) << v2.error().completo();
  const auto antes = pedidas(depot_, tmp_ / "v2");
  r = instalar(carpeta, *v2);
  ASSERT_FALSE(r);
  const std::string texto = r.error().completo();
  EXPECT_NE(texto.find(std::strerror(ENOSPC)), std::string::npos) << texto;
  EXPECT_TRUE(texto.starts_with("bloque ")) << texto;
  EXPECT_NE(texto.find(carpeta_bloques(carpeta).string()), std::string::npos) << texto;  // which file
  EXPECT_EQ(texto.find("agotados"), std::string::npos) << texto;
  EXPECT_TRUE(costuras_.lineas.empty()) << costuras_.lineas.front();
  EXPECT_LT(una_vez_cada_una(antes, pedidas(depot_, tmp_ / "v2")), v2->bloques.size());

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
    EXPECT_TRUE(h == hash_de(v1->manifest, seq) || h == hash_de(v2->manifest, seq)) << e.path();
  }

  // With room, the next run completes: the folder is what a clean install leaves.
  ASSERT_TRUE(disco.agrandar("16m"));
  r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(prueba::foto(carpeta), limpia());
}

TEST_F(Disco, SoloLecturaFallaEnElPrimerArchivo) {
  DiscoPequeno disco(tmp_ / "disco", "16m");
  if (!disco.montado()) GTEST_SKIP() << "no se puede montar un sistema de archivos pequeño aquí: " << disco.motivo();
  const fs::path carpeta = tmp_ / "disco" / "juego";
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 1, .bloques = 8}, tmp_ / "v1"));
  auto r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  const auto v1 = prueba::foto(carpeta);

  // The update replaces a loose file first: it cannot be written, and nothing else is tried.
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .bloques = 8}, tmp_ / "v2"));
  auto plan = consultar(carpeta);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_TRUE(disco.solo_lectura(true)) << std::strerror(errno);
  const auto antes = pedidas(depot_, tmp_ / "v2");
  r = instalar(carpeta, *plan);
  ASSERT_FALSE(r);
  const std::string texto = r.error().completo();
  EXPECT_TRUE(texto.starts_with("no se pudo actualizar clientcfg.dat: ")) << texto;
  EXPECT_NE(texto.find(std::strerror(EROFS)), std::string::npos) << texto;
  EXPECT_EQ(texto.find("agotados"), std::string::npos) << texto;
  EXPECT_TRUE(costuras_.lineas.empty()) << costuras_.lineas.front();
  EXPECT_LE(una_vez_cada_una(antes, pedidas(depot_, tmp_ / "v2")), 1u);
  EXPECT_EQ(prueba::foto(carpeta), v1);

  ASSERT_TRUE(disco.solo_lectura(false)) << std::strerror(errno);
  r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(prueba::foto(carpeta), limpia());
}

// The warnings of a run, in order (the flow sends them from its own thread).
struct Avisos : Notificador {
  std::vector<std::string> avisos;
  void avance(const Progreso&) override {}
  void aviso(const std::string& t) override { avisos.push_back(t); }
};

// A folder of another user: no part file can be created there. Each loose file fails at once, with
// a warning, and the run goes on to the blocks, whose first failure ends it without a retry.
TEST_F(Disco, CarpetaQueElUsuarioNoPuedeEscribir) {
  const fs::path carpeta = tmp_ / "juego";
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 1, .bloques = 4}, tmp_ / "v1"));
  auto r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  const auto v1 = prueba::foto(carpeta);
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .bloques = 4}, tmp_ / "v2"));
  auto plan = consultar(carpeta);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_FALSE(plan->binarios.empty());
  // The folder can be reached but not written, by the child's user.
  fs::permissions(tmp_.ruta(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(carpeta, fs::perms::owner_write, fs::perm_options::remove);

  const auto antes = pedidas(depot_, tmp_ / "v2");
  const auto leida = como_otro_usuario([&] {
    auto x = instalar(carpeta, *plan);
    return (x ? std::string("bien") : x.error().completo()) + "\n" + std::to_string(costuras_.lineas.size());
  });
  ASSERT_TRUE(leida);
  const std::string& salida = *leida;

  const std::string texto = salida.substr(0, salida.rfind('\n'));
  EXPECT_TRUE(texto.starts_with("bloque ")) << texto;
  EXPECT_NE(texto.find(std::strerror(EACCES)), std::string::npos) << texto;
  EXPECT_NE(texto.find(carpeta_bloques(carpeta).string()), std::string::npos) << texto;
  EXPECT_EQ(texto.find("agotados"), std::string::npos) << texto;
  EXPECT_EQ(salida.substr(salida.rfind('\n') + 1), "0");  // no retry line
  // Each loose file once, and no block after the first ones in flight.
  EXPECT_LE(una_vez_cada_una(antes, pedidas(depot_, tmp_ / "v2")), plan->binarios.size() + 4);
  EXPECT_EQ(prueba::foto(carpeta), v1);

  // Its owner completes the update.
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(carpeta, fs::perms::owner_write, fs::perm_options::add);
  r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(prueba::foto(carpeta), limpia());
}

// One loose file whose folder the user cannot write: that file is warned about and left as it was,
// the next ones and the blocks are fetched, the marker is written, and the run fails at its end
// naming that file. A permission problem is the file's, not the disk's.
TEST_F(Disco, UnArchivoQueNoSePuedeEscribirNoParaLosDemas) {
  const fs::path carpeta = tmp_ / "juego";
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 1, .bloques = 4}, tmp_ / "v1"));
  auto r = instalar(carpeta);
  ASSERT_TRUE(r) << r.error().completo();
  const std::string opciones_v1 = leer(carpeta / "setting/OptionSet.dat");
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .bloques = 4}, tmp_ / "v2"));
  depot_.poner("setting/OptionSet.dat", opciones_v1 + "v2");
  // The file that cannot be written is listed first, before "clientcfg.dat", which changes too.
  std::vector<std::string> keys{"setting/OptionSet.dat"};
  for (const auto& s : publicar::archivos_sueltos(2))
    if (s.nombre != keys.front()) keys.push_back(s.nombre);
  depot_.guion_listado({prueba::Guion{.cuerpo = prueba::pagina_listado(keys, {})}});
  auto plan = consultar(carpeta);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_EQ(plan->binarios.size(), 2u);
  ASSERT_EQ(plan->binarios[0].nombre, "setting/OptionSet.dat");
  ASSERT_FALSE(plan->bloques.empty());

  // The child's user owns the folder, but not "setting".
  fs::permissions(tmp_.ruta(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(carpeta.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chown((carpeta / "setting").c_str(), 0, 0), 0);
  }
  fs::permissions(carpeta / "setting", fs::perms::owner_write, fs::perm_options::remove);

  const auto leida = como_otro_usuario([&] {
    auto registro = std::make_shared<Avisos>();
    auto x = Instalador(carpeta, *Origen::con_base(depot_.base())).instalar(*plan, registro);
    std::string s = x ? std::string("bien") : x.error().completo();
    for (const auto& a : registro->avisos) s += "\n" + a;
    return s + "\n" + std::to_string(costuras_.lineas.size());
  });
  fs::permissions(carpeta / "setting", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(leida);
  const std::string& salida = *leida;

  const auto lineas = [&] {
    std::vector<std::string> v;
    std::size_t i = 0;
    for (std::size_t f; (f = salida.find('\n', i)) != std::string::npos; i = f + 1)
      v.push_back(salida.substr(i, f - i));
    v.push_back(salida.substr(i));
    return v;
  }();
  ASSERT_EQ(lineas.size(), 3u) << salida;
  const std::string& aviso = lineas[1];
  EXPECT_TRUE(aviso.starts_with("no se pudo actualizar setting/OptionSet.dat: ")) << aviso;
  EXPECT_NE(aviso.find(std::strerror(EACCES)), std::string::npos) << aviso;
  EXPECT_NE(aviso.find((carpeta / "setting").string()), std::string::npos) << aviso;
  EXPECT_EQ(lineas[0],
            "no se pudieron actualizar 1 binario(s) — " + aviso.substr(std::string("no se pudo actualizar ").size()));
  EXPECT_EQ(lineas[2], "0");  // no retry line

  // Everything else arrived and was recorded; the file that failed keeps its content and fingerprint.
  EXPECT_EQ(leer(carpeta / "setting/OptionSet.dat"), opciones_v1);
  EXPECT_EQ(leer(carpeta / "clientcfg.dat"), leer(tmp_ / "v2/clientcfg.dat"));
  for (const auto& b : plan->bloques)
    EXPECT_EQ(crypt::hash_hex(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq))), b.hash.texto());
  EXPECT_EQ(leer(carpeta_bloques(carpeta) / "index.mf"), leer(tmp_ / "v2/blocks/index.mf"));
  auto m = leer_marcador(carpeta);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 2u);
  EXPECT_EQ(m->huella_de("setting/OptionSet.dat")->tam, opciones_v1.size());
  EXPECT_EQ(m->huella_de("clientcfg.dat")->tam, leer(tmp_ / "v2/clientcfg.dat").size());
}

}  // namespace
}  // namespace mf
