// An install or an update killed with SIGKILL at some point (several seeds, and each step of the
// record keeping after the downloads), then run again: the second run completes and the folder,
// its marker and installed copy included, is byte for byte what a clean install leaves.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using prueba::foto;

Resultado<void> instalar(const fs::path& carpeta, const prueba::DepotFalso& depot) {
  Instalador i(carpeta, *Origen::con_base(depot.base()));
  auto plan = i.consultar(false);
  if (!plan) return std::unexpected(plan.error());
  if (!plan->hay_que_instalar()) return {};  // as the install command does
  return i.instalar(*plan, nullptr);
}

// Runs `instalar` in a child process and kills it after `espera`, or at the record-keeping step
// `paso` when one is given. True when the child was killed (it had not finished).
bool matar_instalacion(const fs::path& carpeta, const prueba::DepotFalso& depot, std::chrono::milliseconds espera,
                       std::string_view paso = {}) {
  const pid_t hijo = ::fork();
  if (hijo < 0) return false;
  if (hijo == 0) {
    // Only this thread lives in the child; it never returns into the test framework.
    if (!paso.empty()) {
      costuras().antes_del_paso = [paso](std::string_view p) {
        if (p == paso) ::raise(SIGKILL);
      };
    }
    ::_exit(instalar(carpeta, depot) ? 0 : 1);
  }
  if (paso.empty()) {
    std::this_thread::sleep_for(espera);
    ::kill(hijo, SIGKILL);
  }
  const std::optional<int> estado = prueba::esperar_hijo(hijo);
  EXPECT_TRUE(estado) << "the install in the child did not end";
  return estado && WIFSIGNALED(*estado) && WTERMSIG(*estado) == SIGKILL;
}

// A depot with version 1 published, and a folder holding a finished install of it.
class Actualizacion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "tmp");
    unsetenv("MF_MAX_BLOCKS");
    ASSERT_TRUE(prueba::publicar_en(depot_, {.bloques = 12}, tmp_ / "v1"));
    auto r = instalar(tmp_ / "v1-instalada", depot_);
    ASSERT_TRUE(r) << r.error().completo();
  }

  // Publishes version 2; with `solo_bloques` its loose files stay those of version 1, so the
  // update changes blocks only. Returns what a clean install of it leaves.
  std::map<std::string, std::string> publicar_v2(bool solo_bloques) {
    EXPECT_TRUE(prueba::publicar_en(depot_, {.version = 2, .bloques = 12}, tmp_ / "v2"));
    if (solo_bloques) {
      for (const auto& s : publicar::archivos_sueltos(1)) depot_.poner(s.nombre, s.contenido);
    }
    auto r = instalar(tmp_ / "v2-limpia", depot_);
    EXPECT_TRUE(r) << r.error().completo();
    return foto(tmp_ / "v2-limpia");
  }

  // A copy of the finished install of version 1.
  fs::path copia_v1(const std::string& nombre) {
    fs::copy(tmp_ / "v1-instalada", tmp_ / nombre, fs::copy_options::recursive);
    return tmp_ / nombre;
  }

  bool hay_que_instalar(const fs::path& carpeta) {
    Instalador i(carpeta, *Origen::con_base(depot_.base()));
    auto plan = i.consultar(false);
    EXPECT_TRUE(plan) << plan.error().completo();
    return plan && plan->hay_que_instalar();
  }

  prueba::CarpetaTemporal tmp_;
  prueba::VariableTemporal tmpdir_{"TMPDIR", (tmp_ / "tmp").string()};
  prueba::CosturasDePrueba costuras_;
  prueba::DepotFalso depot_;
};

TEST_F(Actualizacion, MatarEnCadaPasoDelRegistroYRepetir) {
  for (const bool solo_bloques : {true, false}) {
    SCOPED_TRACE(solo_bloques ? "solo bloques" : "bloques y binarios");
    const auto limpia = publicar_v2(solo_bloques);
    fs::remove_all(tmp_ / "v2-limpia");
    for (const char* paso : {"copia", "limpieza", "marcador", "hecho"}) {
      SCOPED_TRACE(paso);
      const fs::path carpeta = copia_v1(fmt::format("{}-{}", paso, solo_bloques));
      ASSERT_TRUE(matar_instalacion(carpeta, depot_, {}, paso));
      // Until the marker is written, the folder is not up to date, whatever is left to fetch.
      EXPECT_EQ(hay_que_instalar(carpeta), std::string_view(paso) != "hecho");
      auto r = instalar(carpeta, depot_);
      ASSERT_TRUE(r) << r.error().completo();
      EXPECT_EQ(foto(carpeta), limpia);
      EXPECT_FALSE(hay_que_instalar(carpeta));
    }
  }
}

TEST_F(Actualizacion, MatarEnCualquierMomentoYRepetir) {
  const auto limpia = publicar_v2(true);
  // Blocks arrive in small, slightly delayed chunks, so a kill lands inside transfers too.
  for (const auto& e : fs::directory_iterator(tmp_ / "v2" / "blocks")) {
    if (e.path().extension() != ".mfb") continue;
    depot_.guion("blocks/" + e.path().filename().string(),
                 {{.cuerpo = prueba::leer(e.path()), .pausa_por_trozo = 10ms, .trozo = 8 * 1024}});
  }
  const fs::path medida = copia_v1("medida");
  const auto inicio = std::chrono::steady_clock::now();
  auto r = instalar(medida, depot_);
  ASSERT_TRUE(r) << r.error().completo();
  const auto duracion =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  ASSERT_EQ(foto(medida), limpia);

  for (unsigned semilla : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    const auto espera = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, duracion.count())(azar));
    const fs::path carpeta = copia_v1(fmt::format("k{}", semilla));
    matar_instalacion(carpeta, depot_, espera);
    r = instalar(carpeta, depot_);
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(foto(carpeta), limpia);
    EXPECT_FALSE(hay_que_instalar(carpeta));
  }
}

TEST(Interrupcion, MatarYRepetirDejaLoMismoQueUnaInstalacionLimpia) {
  prueba::CarpetaTemporal tmp;
  fs::create_directories(tmp / "tmp");
  prueba::VariableTemporal tmpdir("TMPDIR", (tmp / "tmp").string());
  unsetenv("MF_MAX_BLOCKS");
  prueba::CosturasDePrueba costuras;
  prueba::DepotFalso depot;
  ASSERT_TRUE(prueba::publicar_en(depot, {.bloques = 12}, tmp / "v1"));
  // Blocks arrive in small, slightly delayed chunks, so a kill lands inside transfers too.
  for (std::uint32_t seq = 1; seq <= 12; ++seq) {
    const std::string key = fmt::format("blocks/{:08}.mfb", seq);
    depot.guion(key, {{.cuerpo = prueba::leer(tmp / "v1" / key), .pausa_por_trozo = 10ms, .trozo = 8 * 1024}});
  }

  const auto inicio = std::chrono::steady_clock::now();
  auto r = instalar(tmp / "limpia", depot);
  ASSERT_TRUE(r) << r.error().completo();
  const auto duracion =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  const auto limpia = foto(tmp / "limpia");

  for (unsigned semilla : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    const auto espera = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, duracion.count())(azar));
    const fs::path carpeta = tmp / fmt::format("k{}", semilla);
    matar_instalacion(carpeta, depot, espera);

    r = instalar(carpeta, depot);
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(foto(carpeta), limpia);
  }
}

// One run per folder, across processes: while a run in another process holds the folder, a second
// run is refused with the text of a second install and fetches nothing; once that process is
// killed the kernel drops its lock, and the next run completes the folder as a clean install does.
TEST(Interrupcion, UnaInstalacionPorCarpeta) {
  prueba::CarpetaTemporal tmp;
  fs::create_directories(tmp / "tmp");
  prueba::VariableTemporal tmpdir("TMPDIR", (tmp / "tmp").string());
  unsetenv("MF_MAX_BLOCKS");
  prueba::CosturasDePrueba costuras_de_prueba;
  prueba::DepotFalso depot;
  ASSERT_TRUE(prueba::publicar_en(depot, {.bloques = 12}, tmp / "v1"));
  auto r = instalar(tmp / "limpia", depot);
  ASSERT_TRUE(r) << r.error().completo();
  const auto limpia = foto(tmp / "limpia");
  const fs::path carpeta = tmp / "juego";

  // The other run stops before its record keeping, its downloads done, and says so through a pipe.
  int aviso[2];
  ASSERT_EQ(::pipe(aviso), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  // The other run never outlives the test, whatever fails.
  std::shared_ptr<void> matar(nullptr, [hijo](void*) {
    ::kill(hijo, SIGKILL);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
  });
  if (hijo == 0) {
    ::close(aviso[0]);
    costuras().antes_del_paso = [&aviso](std::string_view p) {
      if (p != "copia") return;
      (void)!::write(aviso[1], "x", 1);
      for (;;) ::pause();
    };
    ::_exit(instalar(carpeta, depot) ? 0 : 1);
  }
  ::close(aviso[1]);
  struct pollfd espera {
    aviso[0], POLLIN, 0
  };
  const bool detenido = ::poll(&espera, 1, 60'000) == 1;
  ::close(aviso[0]);
  ASSERT_TRUE(detenido) << "the other run did not reach its record keeping within 60 s";

  auto gets = [&depot] {
    std::size_t n = 0;
    for (const auto& p : depot.peticiones()) n += p.metodo == "GET" && p.ruta != "/depot/blocks/index.mf";
    return n;
  };
  const auto a_medias = foto(carpeta);
  Instalador segunda(carpeta, *Origen::con_base(depot.base()));
  auto plan = segunda.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_TRUE(plan->hay_que_instalar());
  const std::size_t antes = gets();
  r = segunda.instalar(*plan, nullptr);
  matar.reset();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "ya hay una instalación en curso; espera a que termine");
  EXPECT_EQ(gets(), antes);
  EXPECT_EQ(foto(carpeta), a_medias);

  r = instalar(carpeta, depot);
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(foto(carpeta), limpia);
}

}  // namespace
}  // namespace mf
