// A depot that stops answering: once a block has used its attempts without any answer, no further
// block starts and the run fails in seconds, however many blocks were left. A depot that answers,
// even with errors, still has every block tried.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "descarga_prueba.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/deposito/parada.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/descarga_bloques.hpp"
#include "plazos.hpp"
#include "servidor_crudo.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback port with a listening socket that never accepts: connections are made by the kernel
// and then hear nothing. Closed early, the port refuses them instead.
class PuertoMudo {
 public:
  PuertoMudo() {
    s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (s_ < 0 || ::bind(s_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(s_, 256) != 0 ||
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
      throw std::runtime_error("PuertoMudo: no se pudo escuchar");
    puerto_ = ntohs(dir.sin_port);
  }
  ~PuertoMudo() { cerrar(); }
  PuertoMudo(const PuertoMudo&) = delete;
  PuertoMudo& operator=(const PuertoMudo&) = delete;

  void cerrar() {
    if (s_ >= 0) ::close(std::exchange(s_, -1));
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", puerto_); }

 private:
  int s_ = -1;
  int puerto_ = 0;
};

std::vector<BlockRef> bloques(std::uint32_t n) {
  std::vector<BlockRef> r;
  for (std::uint32_t seq = 1; seq <= n; ++seq) r.push_back({seq, 3, crypt::hash_hex(std::string_view("abc"))});
  return r;
}

struct DepotMuerto : prueba::DescargaDePrueba {};

// No block of forty gets an answer: the set ends with the four blocks that had started, whichever
// way the depot fails them: it refuses or resets the connection, stays silent, or sends each head
// and then cuts the body, goes silent or only trickles. Only the first block to fail for good has
// made its five attempts; the others stop with it.
TEST_F(DepotMuerto, SinRespuestaNoEmpiezaMasBloques) {
  PuertoMudo cerrado;
  cerrado.cerrar();
  PuertoMudo callado;
  prueba::ServidorCrudo cortante(std::string(), /*reiniciar=*/true);
  const std::string largo(4096, 'x');
  std::vector<BlockRef> lista_larga;
  for (std::uint32_t seq = 1; seq <= 40; ++seq) lista_larga.push_back({seq, 4096, crypt::hash_hex(largo)});
  struct Caso {
    const char* nombre;
    std::function<std::string(prueba::DepotFalso&)> base;  // scripts the depot when it serves
    double plazos;                                         // the stall bound of 60 s, scaled
    const std::vector<BlockRef>& lista;
  };
  const auto lista = bloques(40);
  auto guion = [](const std::vector<BlockRef>& l, prueba::Guion g) {
    return [&l, g](prueba::DepotFalso& d) {
      for (const auto& b : l) d.guion("blocks/" + nombre_bloque(b.seq), {g});
      return d.base();
    };
  };
  const std::vector<Caso> casos{
      {"conexión rechazada", [&](prueba::DepotFalso&) { return cerrado.base(); }, 1.0, lista},
      {"conexión cortada", [&](prueba::DepotFalso&) { return cortante.base(); }, 1.0, lista},
      {"sin un byte", [&](prueba::DepotFalso&) { return callado.base(); }, 0.005, lista},
      {"cabecera y corte", guion(lista, {.cuerpo = "abc", .cortar_en = 1}), 1.0, lista},
      {"cabecera y silencio", guion(lista, {.cuerpo = "abc", .colgar = true}), 0.005, lista},
      // One byte every 50 ms: never silent for the 300 ms bound, far below 1 KiB a second.
      {"cabecera y goteo", guion(lista_larga, {.cuerpo = largo, .pausa_por_trozo = 50ms, .trozo = 1}), 0.005,
       lista_larga},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DepotFalso servidor;
    prueba::CosturasDePrueba rapido(0.001, c.plazos);
    Origen muerto = *Origen::con_base(c.base(servidor));
    const auto r = bajar_bloques(muerto, carpeta, c.lista, contador);
    ASSERT_EQ(r.size(), BLOQUES_EN_VUELO) << "bloques empezados contra un depot que no contesta";
    ASSERT_FALSE(r[0]);
    EXPECT_NE(r[0].error().completo().find(": agotados 5 intentos: "), std::string::npos) << r[0].error().completo();
    for (const auto& x : r) ASSERT_FALSE(x);
    EXPECT_GE(rapido.lineas.size(), 4u);
    EXPECT_LE(rapido.lineas.size(), 4 * r.size());
    EXPECT_EQ(contador, 0u);
    servidor.soltar();
  }
}

// One block finds no depot (its redirect leads to a closed port) while the three beside it hang
// after their heads: once the first has made its five attempts, the three stop at once, without
// waiting out their stall bound (12 s here) or trying again.
TEST_F(DepotMuerto, LosBloquesEnVueloParanConElPrimero) {
  PuertoMudo cerrado;
  cerrado.cerrar();
  prueba::CosturasDePrueba rapido(0.001, 0.2);
  const auto lista = bloques(40);
  depot.guion("blocks/" + nombre_bloque(1), {{.estado = 302, .cabeceras = {{"Location", cerrado.base() + "/b"}}}});
  for (std::size_t i = 1; i < lista.size(); ++i)
    depot.guion("blocks/" + nombre_bloque(lista[i].seq), {{.cuerpo = "abc", .colgar = true}});
  const auto inicio = Reloj::now();
  const auto r = bajar_bloques(origen, carpeta, lista, contador);
  const auto fin = Reloj::now();
  depot.soltar();
  EXPECT_LT(fin - inicio, 6s) << "los bloques colgados agotaron su límite";
  ASSERT_EQ(r.size(), BLOQUES_EN_VUELO);
  ASSERT_FALSE(r[0]);
  EXPECT_TRUE(r[0].error().completo().starts_with("bloque 1: blocks/00000001.mfb: agotados 5 intentos: "))
      << r[0].error().completo();
  for (std::size_t i = 1; i < r.size(); ++i) {
    ASSERT_FALSE(r[i]);
    EXPECT_NE(r[i].error().completo().find(": detenida"), std::string::npos) << r[i].error().completo();
  }
  for (std::uint32_t seq = 2; seq <= BLOQUES_EN_VUELO; ++seq)
    EXPECT_EQ(depot.cuantas("blocks/" + nombre_bloque(seq)), 1u) << seq;
  EXPECT_EQ(depot.cuantas("blocks/" + nombre_bloque(BLOQUES_EN_VUELO + 1)), 0u);
  EXPECT_EQ(rapido.lineas.size(), 4u);
  EXPECT_EQ(contador, 0u);
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    EXPECT_NE(e.path().extension(), ".part") << "parte superviviente: " << e.path();
}

// The stop given while a download waits to try again (unscaled waits: 500 ms first) ends it at
// once, with no second request and no further line.
TEST_F(DepotMuerto, LaParadaCortaLaEsperaDeReintento) {
  prueba::CosturasDePrueba lento(1.0);
  depot.guion("blocks/00000001.mfb", {{.estado = 503}});
  Parada parada;
  std::optional<Resultado<void>> r;
  origen.bajar_a_archivo(
      {.key = "blocks/00000001.mfb", .carpeta = carpeta, .destino = carpeta / "blocks/00000001.mfb", .parada = &parada},
      contador, [&](Resultado<void> x) { r.emplace(std::move(x)); });
  // Once the first attempt has failed and its line is written, the stop.
  ASSERT_TRUE(prueba::correr_hasta(origen.bucle(), [&] { return !lento.lineas.empty() || r.has_value(); }));
  ASSERT_FALSE(r.has_value());
  parada.parar();
  ASSERT_TRUE(prueba::correr_hasta(origen.bucle(), [&] { return r.has_value(); }));
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().completo(), "blocks/00000001.mfb: detenida");
  EXPECT_EQ(depot.cuantas("blocks/00000001.mfb"), 1u);
  EXPECT_EQ(lento.lineas.size(), 1u);
}

// A depot that answers, even only with errors, has every block tried, as before.
TEST_F(DepotMuerto, ConRespuestaSeIntentaCadaBloque) {
  const auto lista = bloques(20);
  for (const auto& b : lista) depot.guion("blocks/" + nombre_bloque(b.seq), {{.estado = 503}});
  const auto r = bajar_bloques(origen, carpeta, lista, contador);
  ASSERT_EQ(r.size(), lista.size());
  for (const auto& x : r) EXPECT_FALSE(x);
  for (const auto& b : lista) EXPECT_EQ(depot.cuantas("blocks/" + nombre_bloque(b.seq)), 5u) << b.seq;
}

class InstalacionDepotMuerto : public prueba::InstalacionDePrueba {
 protected:
  // Retry waits at a fifth (1.5 s per block's attempts): a set that tried every block left after
  // the depot's end would take over 40 s.
  InstalacionDepotMuerto() : InstalacionDePrueba(0.2) {}
};

// The depot dies a few blocks into an install of 140: the run fails within seconds of the first
// retry, with no part file left and no marker written.
TEST_F(InstalacionDepotMuerto, FallaEnSegundos) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 140}, tmp_ / "v1"));
  Instalador i = instalador();
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_EQ(plan->bloques.size(), 140u);
  std::optional<Reloj::time_point> primera;
  costuras().sumidero_stderr = [&](std::string_view l) {
    if (!primera) primera = Reloj::now();
    costuras_.lineas.emplace_back(l);
  };
  // The loose files, then ten blocks.
  depot_.callar_tras(plan->binarios.size() + 10);
  auto r = i.instalar(*plan, nullptr);
  const auto fin = Reloj::now();
  ASSERT_FALSE(r);
  ASSERT_TRUE(primera);
  EXPECT_LT(fin - *primera, 15s) << "el run siguió tras la muerte del depot";
  const std::string texto = r.error().completo();
  EXPECT_TRUE(texto.starts_with("bloque ")) << texto;
  EXPECT_NE(texto.find(": agotados 5 intentos: "), std::string::npos) << texto;
  // At most the blocks in flight when it died and the ones that took their slots.
  EXPECT_LE(costuras_.lineas.size(), 4 * 3 * BLOQUES_EN_VUELO);
  for (const auto& e : fs::recursive_directory_iterator(carpeta_))
    EXPECT_NE(e.path().extension(), ".part") << "parte superviviente: " << e.path();
  EXPECT_FALSE(fs::exists(ruta_marcador(carpeta_)));
}

// What the flow reported: the warnings, and whether "done" went out (and was the last report).
class Avisos : public Notificador {
 public:
  void avance(const Progreso& p) override {
    std::lock_guard l(m_);
    ultima_fase = p.fase;
  }
  void aviso(const std::string& t) override {
    std::lock_guard l(m_);
    avisos.push_back(t);
  }
  std::mutex m_;
  std::vector<std::string> avisos;
  std::optional<Fase> ultima_fase;
};

// The failure of a run whose first loose file found the depot gone: that file's own failure, then
// every other file named as not tried.
std::string sin_intentar(const Plan& plan, const std::string& primero) {
  std::string r = fmt::format("no se pudieron actualizar {} binario(s) — {}", plan.binarios.size(), primero);
  for (std::size_t i = 1; i < plan.binarios.size(); ++i)
    r += fmt::format(" · {}: sin intentar: el repo no responde", plan.binarios[i].nombre);
  return r;
}

// The depot goes in the loose-file phase of a new install, whichever way: only the first file
// makes its attempts, no block is tried, and the run fails at once naming every file; with the
// blocks not fetched, nothing is recorded.
TEST_F(InstalacionDepotMuerto, SueltosSinRespuestaNoSeIntentanMas) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 8}, tmp_ / "v1"));
  auto plan = instalador().consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_GT(plan->binarios.size(), 2u);
  ASSERT_FALSE(plan->bloques.empty());
  PuertoMudo cerrado;
  cerrado.cerrar();
  PuertoMudo callado;
  prueba::DepotFalso colgado;
  for (const auto& b : plan->binarios) colgado.guion(b.nombre, {{.cuerpo = std::string(b.tam, 'x'), .colgar = true}});
  const std::string primero = plan->binarios[0].nombre;
  struct Caso {
    const char* nombre;
    std::string base;
    std::string causa;
  };
  const std::vector<Caso> casos{
      {"conexión rechazada", cerrado.base(), "GET " + primero + ": "},
      {"sin un byte", callado.base(), "GET " + primero + ": sin recibir datos durante 600ms"},
      {"cabecera y silencio", colgado.base(), "leer " + primero + ": sin recibir datos durante 600ms"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::error_code ec;
    fs::remove_all(carpeta_, ec);
    costuras_.lineas.clear();
    costuras().escala_plazos = 0.01;  // a stall bound of 600 ms
    auto avisos = std::make_shared<Avisos>();
    const auto r = Instalador(carpeta_, *Origen::con_base(c.base)).instalar(*plan, avisos);
    colgado.soltar();
    ASSERT_FALSE(r);
    const std::string texto = r.error().completo();
    const std::string cabeza = fmt::format("no se pudieron actualizar {} binario(s) — ", plan->binarios.size());
    const auto resto = texto.find(" · ");
    ASSERT_TRUE(texto.starts_with(cabeza) && resto != std::string::npos) << texto;
    const std::string suyo = texto.substr(cabeza.size(), resto - cabeza.size());
    EXPECT_TRUE(suyo.starts_with(primero + ": " + primero + ": agotados 5 intentos: ")) << suyo;
    EXPECT_NE(suyo.find(c.causa), std::string::npos) << suyo;
    EXPECT_EQ(texto, sin_intentar(*plan, suyo));
    EXPECT_EQ(costuras_.lineas.size(), 4u) << "más de un archivo intentado";
    EXPECT_EQ(avisos->avisos.size(), plan->binarios.size());
    EXPECT_NE(avisos->ultima_fase, Fase::done);
    EXPECT_FALSE(fs::exists(ruta_marcador(carpeta_)));
    EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "index.mf"));
    for (const auto& b : plan->bloques) EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / nombre_bloque(b.seq)));
  }
}

// An update of loose files only, and the depot gone: the first file makes its attempts, the others
// none; the run then ends as any run whose files failed: the record kept (no new fingerprint),
// "done" reported, and the failure naming every file.
TEST_F(InstalacionDepotMuerto, SoloSueltosFallaAlFinal) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 8}, tmp_ / "v1"));
  ASSERT_TRUE(instalador().instalar(*instalador().consultar(false), nullptr));
  const std::string marcador = prueba::leer(ruta_marcador(carpeta_));
  for (const char* n : {"corevid.dll", "clientcfg.dat", "setting/OptionSet.dat"})
    depot_.poner(n, std::string("otro ") + n, "nuevo");
  auto plan = instalador().consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_EQ(plan->binarios.size(), 3u);
  ASSERT_TRUE(plan->bloques.empty());
  const auto antes = prueba::foto(carpeta_);
  PuertoMudo cerrado;
  cerrado.cerrar();
  costuras_.lineas.clear();
  auto avisos = std::make_shared<Avisos>();
  const auto r = Instalador(carpeta_, *Origen::con_base(cerrado.base())).instalar(*plan, avisos);
  ASSERT_FALSE(r);
  const std::string primero = plan->binarios[0].nombre;
  const std::string texto = r.error().completo();
  const std::string cabeza = "no se pudieron actualizar 3 binario(s) — ";
  const auto resto = texto.find(" · ");
  ASSERT_TRUE(texto.starts_with(cabeza) && resto != std::string::npos) << texto;
  const std::string suyo = texto.substr(cabeza.size(), resto - cabeza.size());
  EXPECT_TRUE(suyo.starts_with(primero + ": " + primero + ": agotados 5 intentos: GET ")) << suyo;
  EXPECT_EQ(texto, sin_intentar(*plan, suyo));
  EXPECT_EQ(costuras_.lineas.size(), 4u) << "más de un archivo intentado";
  EXPECT_EQ(avisos->avisos.size(), 3u);
  EXPECT_EQ(avisos->ultima_fase, Fase::done);
  EXPECT_EQ(prueba::leer(ruta_marcador(carpeta_)), marcador);
  EXPECT_EQ(prueba::foto(carpeta_), antes);
}

}  // namespace
}  // namespace mf
