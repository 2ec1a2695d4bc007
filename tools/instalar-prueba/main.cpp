// mf-instalar-prueba: runs the engine's status query and install flow on a folder against the
// depot of MF_DEPOT_BASE, printing the plan and the progress. A test and benchmark driver.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "mf/core/proceso.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/flujos/descarga_bloques.hpp"
#include "mf/engine/flujos/instalador.hpp"

namespace {

constexpr std::string_view kUso =
    "uso: mf-instalar-prueba [--solo-consulta | --solo-bloques] [--verificar] [--silencio] [--sin-fsync] CARPETA\n"
    "\n"
    "  Consulta el depot de MF_DEPOT_BASE para CARPETA y la instala o actualiza.\n"
    "  --solo-consulta  muestra el plan y termina\n"
    "  --solo-bloques   baja solo los bloques del plan (la fase medida por el benchmark)\n"
    "  --verificar      el plan comprueba el contenido de los bloques presentes\n"
    "  --silencio       sin líneas de progreso\n"
    "  --sin-fsync      no espera a que cada archivo llegue al disco (solo para medir)\n"
    "La última línea de la salida resume: bytes, segundos y MB/s (10^6 bytes por segundo).\n";

// Writes progress and notices to stderr, which leaves stdout to the plan and the result line.
class Consola : public mf::Notificador {
 public:
  explicit Consola(bool silencio) : silencio_(silencio) {}
  void avance(const mf::Progreso& p) override {
    // Even when silent, the closing `done` report is printed; notices are not filtered either.
    if (silencio_ && p.fase != mf::Fase::done) return;
    fmt::print(stderr, "[{}] {} {}/{} bytes {:.1f} MB/s\n", mf::nombre_fase(p.fase), p.archivo, p.bajado, p.total,
               p.mbps);
  }
  void aviso(const std::string& texto) override { fmt::print(stderr, "[aviso] {}\n", texto); }

 private:
  bool silencio_;
};

void resumen(std::uint64_t bytes, std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  // Megabytes are 10^6 bytes: 50,000,000 bytes in 2 s print as 25.0. A zero duration prints 0.0
  // instead of dividing by zero.
  fmt::print("resultado: bytes={} segundos={:.3f} mbps={:.1f}\n", bytes, s, s > 0 ? double(bytes) / s / 1e6 : 0.0);
}

}  // namespace

// Reads the options, asks for the plan and prints it, then takes one of three ways: stop there,
// download only the blocks, or run the whole install. Exits with 2 for wrong usage, 1 when a step
// fails, and 0 otherwise, also when there is nothing to do.
int main(int argc, char** argv) {
  mf::abrir_flujos_estandar();
  mf::fijar_umbrales_de_memoria();  // as the installer does
  bool solo_consulta = false, solo_bloques = false, verificar = false, silencio = false;
  std::string carpeta;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--solo-consulta") {
      solo_consulta = true;
    } else if (a == "--solo-bloques") {
      solo_bloques = true;
    } else if (a == "--verificar") {
      verificar = true;
    } else if (a == "--silencio") {
      silencio = true;
    } else if (a == "--sin-fsync") {
      // Through the engine's test seam: measures what the flush to disk costs.
      mf::costuras().sincronizar = [](int) { return 0; };
    } else if (a == "-h" || a == "--ayuda" || a == "--help") {
      fmt::print("{}", kUso);
      return 0;
    } else if (!a.starts_with("-") && carpeta.empty()) {
      // Only the first argument without a dash is the folder. A second one finds `carpeta` filled
      // and falls through to the usage error.
      carpeta = a;
    } else {
      fmt::print(stderr, "{}", kUso);
      return 2;
    }
  }
  // The two modes exclude each other: one ends before any download, the other is a download.
  if (carpeta.empty() || (solo_consulta && solo_bloques)) {
    fmt::print(stderr, "{}", kUso);
    return 2;
  }

  auto origen = mf::Origen::desde_entorno();
  if (!origen) {
    fmt::print(stderr, "error: {}\n", origen.error().completo());
    return 1;
  }
  // The origin is moved into the installer, so later code reaches it through instalador.origen().
  const mf::Instalador instalador(carpeta, std::move(*origen));
  const auto t0 = std::chrono::steady_clock::now();
  auto plan = instalador.consultar(verificar);
  if (!plan) {
    fmt::print(stderr, "error: {}\n", plan.error().completo());
    return 1;
  }
  std::uint64_t bytes_bloques = 0;
  // The blocks' share alone; the total printed at the end of the same line comes from the plan
  // itself.
  for (const auto& b : plan->bloques) bytes_bloques += b.size;
  fmt::print("plan: versión {} (instalada {}), {} bloques ({} bytes), {} binarios, total {} bytes\n", plan->version,
             plan->instalada ? fmt::format("{}", *plan->instalada) : "ninguna", plan->bloques.size(), bytes_bloques,
             plan->binarios.size(), plan->total_a_bajar());
  for (const auto& b : plan->binarios) fmt::print("  binario {} ({} bytes)\n", b.nombre, b.tam);
  for (const auto& n : plan->no_publicados) fmt::print("  no publicado: {}\n", n);
  if (plan->registro_pendiente) fmt::print("  registro pendiente: la instalación anterior no terminó de anotarse\n");
  fmt::print("consulta: {:.3f} s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  // The plan and the query time are already out, so this mode ends without a "resultado" line.
  if (solo_consulta) return 0;

  if (solo_bloques) {
    std::error_code ec;
    std::filesystem::create_directories(mf::carpeta_bloques(carpeta), ec);
    std::atomic<std::uint64_t> contador{0};
    // The clock starts after the folder is made and stops when the call returns, so the figure
    // covers the block downloads without the query.
    const auto t1 = std::chrono::steady_clock::now();
    const auto resultados = mf::bajar_bloques(instalador.origen(), carpeta, plan->bloques, contador);
    const auto d = std::chrono::steady_clock::now() - t1;
    int fallos = 0;
    // There is a result for each download, and every failure is printed before the exit code is
    // chosen. One failure is enough for 1.
    for (const auto& r : resultados) {
      if (!r) {
        ++fallos;
        fmt::print(stderr, "error: {}\n", r.error().completo());
      }
    }
    // Printed after failures too, with the bytes the counter reached and not the plan's sum.
    resumen(contador.load(), d);
    return fallos == 0 ? 0 : 1;
  }

  if (!plan->hay_que_instalar()) {
    fmt::print("al día: nada que bajar\n");
    // Keeps the last line in the usual form for whoever reads it: bytes=0 segundos=0.000 mbps=0.0.
    resumen(0, {});
    return 0;
  }
  const auto t1 = std::chrono::steady_clock::now();
  // Installs the very plan printed above, without asking the depot for another here.
  auto r = instalador.instalar(*plan, std::make_shared<Consola>(silencio));
  const auto d = std::chrono::steady_clock::now() - t1;
  if (!r) {
    fmt::print(stderr, "error: {}\n", r.error().completo());
    return 1;
  }
  // The bytes are the plan's total, not a running count as in --solo-bloques, and the time leaves
  // out the query. A failed install has already returned without this line.
  resumen(plan->total_a_bajar(), d);
  return 0;
}
