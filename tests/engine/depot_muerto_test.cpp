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
#include <optional>

#include "costuras_prueba.hpp"
#include "descarga_prueba.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/descarga_bloques.hpp"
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

// No block of forty gets an answer: the set ends with the blocks that had started, each having made
// its five attempts, whichever way the depot is silent.
TEST_F(DepotMuerto, SinRespuestaNoEmpiezaMasBloques) {
  PuertoMudo cerrado;
  cerrado.cerrar();
  PuertoMudo callado;
  prueba::ServidorCrudo cortante(std::string(), /*reiniciar=*/true);
  struct Caso {
    const char* nombre;
    std::string base;
    double plazos;  // the stall bound of 60 s, scaled
  };
  const std::vector<Caso> casos{
      {"conexión rechazada", cerrado.base(), 1.0},
      {"conexión cortada", cortante.base(), 1.0},
      {"sin un byte", callado.base(), 0.005},
  };
  const auto lista = bloques(40);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CosturasDePrueba rapido(0.001, c.plazos);
    Origen muerto = *Origen::con_base(c.base);
    const auto r = bajar_bloques(muerto, carpeta, lista, contador);
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.size(), 2 * BLOQUES_EN_VUELO) << "bloques empezados contra un depot que no contesta";
    for (const auto& x : r) {
      ASSERT_FALSE(x);
      EXPECT_NE(x.error().completo().find(": agotados 5 intentos: GET blocks/"), std::string::npos)
          << x.error().completo();
    }
    EXPECT_EQ(rapido.lineas.size(), 4 * r.size());
    EXPECT_EQ(contador, 0u);
  }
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

}  // namespace
}  // namespace mf
