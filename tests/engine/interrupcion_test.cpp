// An install killed with SIGKILL at some point (several seeds), then run again: the second run
// completes and the folder is byte for byte what a clean install leaves.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/engine/instalador.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry of the folder, with the content of the files.
std::map<std::string, std::string> foto(const fs::path& carpeta) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
    const std::string rel = e.path().lexically_relative(carpeta).string();
    r[rel] = e.is_regular_file() ? prueba::leer(e.path()) : std::string("<carpeta>");
  }
  return r;
}

Resultado<void> instalar(const fs::path& carpeta, const prueba::DepotFalso& depot) {
  Instalador i(carpeta, *Origen::con_base(depot.base()));
  auto plan = i.consultar(false);
  if (!plan) return std::unexpected(plan.error());
  if (plan->bloques.empty() && plan->binarios.empty()) return {};  // as the install command does
  return i.instalar(*plan, nullptr);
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
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      // Only this thread lives in the child; it never returns into the test framework.
      ::_exit(instalar(carpeta, depot) ? 0 : 1);
    }
    std::this_thread::sleep_for(espera);
    ::kill(hijo, SIGKILL);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);

    r = instalar(carpeta, depot);
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(foto(carpeta), limpia);
  }
}

}  // namespace
}  // namespace mf
