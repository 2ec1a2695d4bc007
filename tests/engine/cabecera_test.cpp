// The response head of a download, from a raw loopback server: it must arrive whole within the
// stall bound, however its bytes trickle in, and it has a size bound whose failure says so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "costuras_prueba.hpp"
#include "descarga_prueba.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "servidor_crudo.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* KEY = "blocks/00000001.mfb";

struct Cabecera : prueba::DescargaDePrueba {
  // One download of KEY from `base`, driven for at most `limite`: none when it has not ended.
  std::optional<Resultado<void>> bajar_de(const std::string& base, std::chrono::seconds limite = 30s) {
    Origen o = *Origen::con_base(base);
    std::optional<Resultado<void>> r;
    o.bajar_a_archivo({.key = KEY,
                       .carpeta = carpeta,
                       .destino = carpeta / KEY,
                       .digest = crypt::hash_hex(std::string_view("abc")),
                       .tam = 3},
                      contador, [&r](Resultado<void> x) { r.emplace(std::move(x)); });
    const auto fin = Reloj::now() + limite;
    o.bucle().correr([&] { return r.has_value() || Reloj::now() > fin; });
    return r;
  }
};

std::string repetir(std::string_view s, std::size_t veces) {
  std::string r;
  r.reserve(s.size() * veces);
  for (std::size_t i = 0; i < veces; ++i) r += s;
  return r;
}

// A head that never ends, sent a line every 100 ms (each line within the stall bound of 600 ms):
// each attempt fails once the bound has passed, and the download after its five.
TEST_F(Cabecera, QueGoteaFallaEnElPlazo) {
  prueba::CosturasDePrueba rapido(0.001, 0.01);  // the 60 s stall bound becomes 600 ms
  struct Caso {
    const char* nombre;
    std::string respuesta;
  };
  const std::vector<Caso> casos{
      {"una línea cada vez", "HTTP/1.1 200 OK\r\n" + repetir("X-Goteo: 1\r\n", 3000)},
      {"respuestas 1xx sin fin", repetir("HTTP/1.1 102 Processing\r\n\r\n", 3000)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    rapido.lineas.clear();
    prueba::ServidorCrudo goteo(c.respuesta, false, 100ms);
    const auto r = bajar_de(goteo.base());
    if (!r || *r) {
      ADD_FAILURE() << (r ? "la descarga terminó bien" : "la descarga sigue tras 30 s de cabecera a medias");
      continue;
    }
    EXPECT_EQ(r->error().completo(), fmt::format("{0}: agotados 5 intentos: GET {0}: sin recibir la cabecera "
                                                 "de la respuesta en 600ms",
                                                 KEY));
    EXPECT_EQ(rapido.lineas.size(), 4u);
    EXPECT_EQ(goteo.conexiones(), 5u);
    EXPECT_FALSE(fs::exists(carpeta / KEY));
  }
}

// A head of 1 MiB, in many lines or in one: the failure says the depot's head was too large.
TEST_F(Cabecera, DemasiadoGrandeLoDice) {
  const std::string fin = "Content-Length: 3\r\n\r\nabc";
  const std::vector<std::pair<const char*, std::string>> casos{
      {"muchas líneas", "HTTP/1.1 200 OK\r\n" + repetir("X-Relleno: " + std::string(52, 'r') + "\r\n", 16384) + fin},
      {"una línea", "HTTP/1.1 200 OK\r\nX-Relleno: " + std::string(1 << 20, 'r') + "\r\n" + fin},
  };
  for (const auto& [nombre, respuesta] : casos) {
    SCOPED_TRACE(nombre);
    prueba::ServidorCrudo grande(respuesta);
    const auto r = bajar_de(grande.base());
    ASSERT_TRUE(r) << "la descarga sigue tras 30 s";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().completo(),
              fmt::format("{0}: agotados 5 intentos: GET {0}: el repo envía una cabecera de respuesta de más de "
                          "65536 bytes",
                          KEY));
    EXPECT_FALSE(fs::exists(carpeta / KEY));
  }
}

// A head just under the bound is taken.
TEST_F(Cabecera, GrandePeroDentroDelLimite) {
  prueba::ServidorCrudo grande("HTTP/1.1 200 OK\r\n" + repetir("X-Relleno: " + std::string(52, 'r') + "\r\n", 1000) +
                               "Content-Length: 3\r\n\r\nabc");
  const auto r = bajar_de(grande.base());
  ASSERT_TRUE(r) << "la descarga sigue tras 30 s";
  EXPECT_TRUE(*r) << r->error().completo();
}

}  // namespace
}  // namespace mf
