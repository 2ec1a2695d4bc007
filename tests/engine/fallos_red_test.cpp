// Network faults during a real install over the fake depot, each driven for real, and then the
// disk: the run completes or fails with a clear text, no block file ever holds content other than
// its digest's, and no part file outlives the run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "servidor_crudo.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::Guion;
using prueba::leer;
using namespace std::chrono_literals;

constexpr const char* BLOQUE = "blocks/00000003.mfb";

class FallosRed : public prueba::InstalacionDePrueba {
 protected:
  // Retry waits at a thousandth; the stall bound of a download at 1.2 s.
  FallosRed() : InstalacionDePrueba(0.001, 0.02) {}
  void SetUp() override { ASSERT_TRUE(prueba::publicar_en(depot_, {.bloques = 8}, tmp_ / "v1")); }

  Resultado<void> instalar() {
    Instalador i = instalador();
    auto plan = i.consultar(false);
    if (!plan) return std::unexpected(plan.error().contexto("plan"));
    manifest_ = plan->manifest;
    return i.instalar(*plan, nullptr);
  }

  // What must hold after any run, finished or failed.
  void comprobar_disco() {
    if (!fs::exists(carpeta_)) return;
    for (const auto& e : fs::recursive_directory_iterator(carpeta_))
      EXPECT_NE(e.path().extension(), ".part") << "parte superviviente: " << e.path();
    for (const auto& b : manifest_.blocks) {
      const auto ruta = carpeta_bloques(carpeta_) / nombre_bloque(b.seq);
      if (fs::exists(ruta)) {
        EXPECT_EQ(crypt::hash_hex(leer(ruta)), b.hash) << ruta;
      }
    }
  }

  // After a finished run: every block, every loose file and the marker.
  void comprobar_completo() {
    for (const auto& b : manifest_.blocks)
      EXPECT_TRUE(fs::exists(carpeta_bloques(carpeta_) / nombre_bloque(b.seq))) << b.seq;
    for (const auto& s : publicar::archivos_sueltos(1)) EXPECT_EQ(leer(carpeta_ / s.nombre), s.contenido) << s.nombre;
    auto m = leer_marcador(carpeta_);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 1u);
  }

  std::string contenido(const std::string& key) { return leer(tmp_ / "v1" / key); }

  Manifest manifest_;
};

// Faults that stop after a while: the run completes, with one retry line per failed attempt.
TEST_F(FallosRed, FallosQueSeRecuperan) {
  const std::string corte = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(1000, 'x');
  prueba::ServidorCrudo reinicio(corte, /*reiniciar=*/true);
  // A binary's announced length must be the one its HEAD gave.
  prueba::ServidorCrudo reinicio_hub(
      fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n#!", contenido("hub.exe").size()),
      /*reiniciar=*/true);
  struct Caso {
    std::string nombre, key;
    std::function<std::vector<Guion>(const std::string& bien)> guion;
    std::size_t lineas;
    std::string en_la_linea;
  };
  const std::vector<Caso> casos{
      {"conexión reiniciada a mitad del cuerpo", BLOQUE,
       [&](const std::string& bien) {
         return std::vector<Guion>{{.estado = 302, .cabeceras = {{"Location", reinicio.base() + "/b"}}},
                                   {.cuerpo = bien}};
       },
       1, "reset"},
      {"conexión reiniciada al bajar un binario", "hub.exe",
       [&](const std::string& bien) {
         // The plan's HEAD comes first.
         return std::vector<Guion>{{.cuerpo = bien},
                                   {.estado = 302, .cabeceras = {{"Location", reinicio_hub.base() + "/h"}}},
                                   {.cuerpo = bien}};
       },
       1, "reset"},
      {"sin datos más que el límite", BLOQUE,
       [](const std::string& bien) {
         return std::vector<Guion>{{.cuerpo = bien, .colgar = true}, {.cuerpo = bien}};
       },
       1, "sin recibir datos durante 1.2s"},
      {"cuerpo cortado con Content-Length correcto", BLOQUE,
       [](const std::string& bien) {
         return std::vector<Guion>{
             {.cuerpo = bien, .cortar_en = 1000}, {.cuerpo = bien, .cortar_en = 40000}, {.cuerpo = bien}};
       },
       2, "leer blocks/00000003.mfb"},
      {"ráfaga de 5xx", BLOQUE,
       [](const std::string& bien) {
         return std::vector<Guion>{{.estado = 503}, {.estado = 500}, {.estado = 502}, {.cuerpo = bien}};
       },
       3, "HTTP 50"},
      {"lento pero constante, más largo que el límite sin datos", BLOQUE,
       [](const std::string& bien) {
         return std::vector<Guion>{{.cuerpo = bien, .pausa_por_trozo = 300ms, .trozo = 8 * 1024}};
       },
       0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::error_code ec;
    fs::remove_all(carpeta_, ec);
    costuras_.lineas.clear();
    depot_.guion(c.key, c.guion(contenido(c.key)));
    auto r = instalar();
    depot_.guion(c.key, {{.cuerpo = contenido(c.key)}});
    EXPECT_TRUE(r) << r.error().completo();
    comprobar_disco();
    comprobar_completo();
    ASSERT_EQ(costuras_.lineas.size(), c.lineas);
    for (const auto& l : costuras_.lineas) EXPECT_NE(l.find(c.en_la_linea), std::string::npos) << l;
  }
}

// Faults that never stop: the block fails after its five attempts with a text that names it and
// the cause; the blocks that did arrive are whole, and nothing of the failed one is left.
TEST_F(FallosRed, FallosPermanentes) {
  const std::string corte = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(1000, 'x');
  prueba::ServidorCrudo reinicio(corte, /*reiniciar=*/true);
  struct Caso {
    std::string nombre;
    Guion guion;
    std::string causa;
  };
  const std::string bien = contenido(BLOQUE);
  const std::vector<Caso> casos{
      {"reinicio", {.estado = 302, .cabeceras = {{"Location", reinicio.base() + "/b"}}}, "reset"},
      {"corte", {.cuerpo = bien, .cortar_en = 1000}, "leer blocks/00000003.mfb: "},
      {"bucle de redirecciones",
       {.estado = 302, .cabeceras = {{"Location", depot_.base() + "/" + BLOQUE}}},
       "GET blocks/00000003.mfb: "},
      {"contenido ajeno", {.cuerpo = std::string(bien.size(), 'z')}, "no coincide con el pin"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::error_code ec;
    fs::remove_all(carpeta_, ec);
    costuras_.lineas.clear();
    depot_.guion(BLOQUE, {c.guion});
    auto r = instalar();
    ASSERT_FALSE(r);
    const std::string texto = r.error().completo();
    EXPECT_TRUE(texto.starts_with("bloque 3: blocks/00000003.mfb: agotados 5 intentos: ")) << texto;
    EXPECT_NE(texto.find(c.causa), std::string::npos) << texto;
    EXPECT_EQ(costuras_.lineas.size(), 4u);
    comprobar_disco();
    EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "00000003.mfb"));
    EXPECT_FALSE(fs::exists(ruta_marcador(carpeta_)));
    EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "index.mf"));
  }
  EXPECT_EQ(reinicio.conexiones(), 5u);
  // Once the depot answers again, the next run completes.
  depot_.guion(BLOQUE, {{.cuerpo = bien}});
  auto r = instalar();
  ASSERT_TRUE(r) << r.error().completo();
  comprobar_disco();
  comprobar_completo();
}

// More bytes than the head announced: the announced length is the object; the extra bytes never
// reach the file.
TEST_F(FallosRed, MasBytesQueLosAnunciados) {
  depot_.guion(BLOQUE, {{.cuerpo = contenido(BLOQUE), .sobran = std::string(5000, 'y')}});
  depot_.guion("clientcfg.dat", {{.cuerpo = contenido("clientcfg.dat"), .sobran = "basura"}});
  auto r = instalar();
  ASSERT_TRUE(r) << r.error().completo();
  comprobar_disco();
  comprobar_completo();
}

}  // namespace
}  // namespace mf
