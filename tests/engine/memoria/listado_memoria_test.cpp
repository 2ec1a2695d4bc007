// A depot that pages without end costs the listing bounded memory and a bounded number of pages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "memoria_hilo.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "servidor_crudo.hpp"

namespace mf {
namespace {

// Every page brings no key and a fresh 60 KB token, for far more pages than the listing may take
// (then it would end). The raw server, because the tokens come back in request lines longer than
// an HTTP library accepts.
TEST(ListadoMemoria, PaginasSinFinConTokensEnormes) {
  prueba::CosturasDePrueba costuras(0.001, 1.0);
  constexpr std::size_t PAGINAS = 1500;
  prueba::ServidorCrudo depot([](std::size_t n) {
    std::optional<std::string> token;
    if (n + 1 < PAGINAS) token = fmt::format("{:06}", n) + std::string(60 * 1024 - 6, 't');
    const std::string cuerpo = prueba::pagina_listado({}, token);
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", cuerpo.size(), cuerpo);
  });
  auto origen = *Origen::con_base(depot.base() + "/depot");
  Resultado<std::vector<std::string>> r;
  std::size_t pico = 0;
  {
    prueba::MedidaMemoria medida;
    r = origen.listar();
    pico = medida.pico();
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "ListObjectsV2: listado de más de 1000 páginas");
  EXPECT_EQ(depot.conexiones(), 1000u);
  // A few pages' worth at most, not a token per page (92 MB when every token was kept).
  EXPECT_LT(pico, std::size_t{4} << 20);
}

}  // namespace
}  // namespace mf
