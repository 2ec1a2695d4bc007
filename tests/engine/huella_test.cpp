// HEAD answers and the fingerprint they give.
#include <gtest/gtest.h>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "servidor_crudo.hpp"

namespace mf {
namespace {

using prueba::Guion;
using namespace std::chrono_literals;

// Header rules on exact bytes, which only a raw responder can send.
TEST(Huella, ReglasDeCabeceras) {
  struct Caso {
    std::string cabeceras;  // lines after the status line, each ending in CRLF
    // Empty when the answer must give no fingerprint at all; an unusable ETag alone still gives
    // one, with the size and an empty etag.
    std::optional<Huella> esperada;
  };
  // The length must be plain decimal digits with at most a leading plus, and must fit in 64 bits:
  // 18446744073709551615 passes and one more gives nothing. Quotes are stripped only at the two
  // ends of the ETag, however many there are, so ""a"b"" gives a"b, while W/"v1" starts with W and
  // loses just its last quote. A tab is kept, but a byte outside ASCII empties the etag.
  const std::vector<Caso> casos{
      {"Content-Length: 12\r\nETag: \"abc\"\r\n", Huella{12, "abc"}},
      {"Content-Length: +12\r\n", Huella{12, ""}},
      {"Content-Length: 12 \r\n", std::nullopt},
      {"Content-Length: 1 2\r\n", std::nullopt},
      {"Content-Length: +\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: -\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 0x10\r\n", std::nullopt},
      {"Content-Length: 18446744073709551615\r\n", Huella{18446744073709551615ull, ""}},
      {"Content-Length: 18446744073709551616\r\n", std::nullopt},
      {"ETag: \"abc\"\r\n", std::nullopt},
      {"Content-Length: 5\r\nETag: W/\"v1\"\r\n", Huella{5, "W/\"v1"}},
      {"Content-Length: 5\r\nETag: \"\"\"\"\r\n", Huella{5, ""}},
      {"Content-Length: 5\r\nETag: \"\"a\"b\"\"\r\n", Huella{5, "a\"b"}},
      {"Content-Length: 5\r\nETag: \"caf\xC3\xA9\"\r\n", Huella{5, ""}},
      {"Content-Length: 5\r\nETag: \"a\tb\"\r\n", Huella{5, "a\tb"}},
      {"Content-Length: 5\r\nETag: abc\r\n", Huella{5, "abc"}},
  };
  for (const auto& c : casos) {
    // Each case brings its own CRLF, so the pieces join into one valid head, closed by the blank
    // line.
    prueba::ServidorCrudo srv("HTTP/1.1 200 OK\r\n" + c.cabeceras + "Connection: close\r\n\r\n");
    auto o = Origen::con_base(srv.base());
    EXPECT_EQ(o->huella("hub.exe"), c.esperada) << c.cabeceras;
  }
}

TEST(Huella, DelDepot) {
  prueba::DepotFalso depot;
  prueba::CosturasDePrueba costuras(0.001, 0.05);  // HEAD limit 1 s
  depot.poner("hub.exe", "0123456789", "etag-1");
  // Ten times the HEAD limit, so the missing fingerprint below comes from the timeout.
  depot.guion("lento", {Guion{.pausa = 10s}});
  depot.guion("prohibido", {Guion{.estado = 403, .cuerpo = "no"}});
  depot.guion("redirigido", {Guion{.estado = 301, .cabeceras = {{"Location", "/depot/hub.exe"}}}});
  auto o = Origen::con_base(depot.base());
  EXPECT_EQ(o->huella("hub.exe"), (Huella{10, "etag-1"}));
  EXPECT_EQ(o->huella("redirigido"), (Huella{10, "etag-1"}));
  EXPECT_EQ(o->huella("no-existe"), std::nullopt);
  EXPECT_EQ(o->huella("prohibido"), std::nullopt);
  EXPECT_EQ(o->huella("lento"), std::nullopt);
  EXPECT_EQ(o->huella("../x"), std::nullopt);
  EXPECT_EQ(depot.cuantas("no-existe"), 1u);  // never retried
  // The failed lookups above leave no log line either.
  EXPECT_TRUE(costuras.lineas.empty());
  // Holds for the redirected request too: following a Location keeps the method.
  for (const auto& p : depot.peticiones()) EXPECT_EQ(p.metodo, "HEAD");
}

}  // namespace
}  // namespace mf
