// Bodies of every size class through a download's writer: straight into the writer with its threads
// held (so the queue fills and the pause path runs), and over HTTP from the fake depot.
#include "mf/engine/disco/escritor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "costuras_prueba.hpp"
#include "descarga_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "plazos.hpp"
#include "senal.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t TAM = ReservaBufers::TAM;
constexpr std::size_t LIMITE = Escritor::LIMITE_COLA;

std::string contenido(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Holds every thread of some workshops with works that wait for the test; let go at the latest
// when it goes. The works keep what they wait on: they may still be leaving it once let go. Only
// sure on workshops with no thread yet: an idle thread is not woken for work while another is busy.
class Retencion {
 public:
  Retencion(Taller& taller, std::size_t hilos) { sumar(taller, hilos); }
  ~Retencion() { soltar(); }
  void sumar(Taller& taller, std::size_t hilos) {
    for (std::size_t i = 0; i < hilos; ++i) {
      EXPECT_TRUE(taller.encargar([s = senales_] {
        s->empezadas.dar();
        EXPECT_TRUE(s->seguir.esperar()) << "a held thread was never let go";
      }));
    }
    pedidas_ += hilos;
    EXPECT_TRUE(senales_->empezadas.esperar(pedidas_)) << "the holding works never started";
  }
  void soltar() { senales_->seguir.dar(); }

 private:
  struct Senales {
    prueba::Senal empezadas, seguir;
  };
  std::shared_ptr<Senales> senales_ = std::make_shared<Senales>();
  std::size_t pedidas_ = 0;
};

class EscritorPrueba : public ::testing::Test {
 protected:
  std::shared_ptr<Escritor> nuevo(const std::string& nombre, std::optional<std::uint64_t> tam,
                                  std::optional<std::string> digest = std::nullopt) {
    return std::make_shared<Escritor>(*talleres, 0644, nombre, tmp / (nombre + ".part"), tmp / nombre, contador,
                                      std::move(digest), tam, [this] { sitios.dar(); });
  }

  // Waits for the writer's notice that the body is written (or the file failed), 30 s at most.
  static bool escrito(Escritor& e) {
    auto hecho = std::make_shared<prueba::Senal>();
    e.al_escribirse([hecho] { hecho->dar(); });
    return hecho->esperar() && e.escrito();
  }

  // Hands the written file to the closing stage and waits until it is flushed, checked and moved.
  void cerrar(Escritor& e) {
    auto cerrado = std::make_shared<prueba::Senal>();
    ASSERT_TRUE(e.cerrar(*talleres, [cerrado] { cerrado->dar(); }));
    ASSERT_TRUE(cerrado->esperar()) << "the file was never closed";
    EXPECT_EQ(e.etapa(), Escritor::Etapa::cerrado);
  }

  prueba::CarpetaTemporal tmp;
  std::atomic<std::uint64_t> contador{0};
  prueba::Senal sitios;  // the writer's word that a paused body may go on
  std::unique_ptr<TalleresDescarga> talleres = std::make_unique<TalleresDescarga>();
};

// Every size around the buffer's and past the queue's limit, of known and unknown length, in the
// chunks the loop hands over (curl's 16 KiB, or a whole receive buffer). The writer threads are
// held while the body comes: a body that outgrows the queue must pause, wake the loop once half of
// it is written, and then go on; any other must be taken whole.
TEST_F(EscritorPrueba, TamanosDeCuerpo) {
  struct Caso {
    std::string nombre;
    std::size_t tam;
    bool conocido;  // the length is known before the body
    bool pausa;     // the queue fills while the writers are held
  };
  const std::vector<Caso> casos{
      {"empty", 0, true, false},
      {"256 KiB - 1", TAM - 1, true, false},
      {"256 KiB", TAM, true, false},
      {"256 KiB + 1", TAM + 1, true, false},
      {"past the queue limit", 3 * LIMITE + 7, true, true},
      {"unknown length, small", 5000, false, false},
      {"unknown length, 256 KiB + 1", TAM + 1, false, false},
      {"unknown length, past the queue limit", 2 * LIMITE + 3, false, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    for (const std::size_t trozo : {std::size_t{16} << 10, TAM}) {
      SCOPED_TRACE(fmt::format("{}, chunks of {} KiB", c.nombre, trozo >> 10));
      const std::string cuerpo = contenido(c.tam);
      const std::string nombre = fmt::format("{}.mfb", ++n);
      contador = 0;
      talleres = std::make_unique<TalleresDescarga>();
      auto e = nuevo(nombre, c.conocido ? std::optional<std::uint64_t>(c.tam) : std::nullopt, crypt::hash_hex(cuerpo));
      {
        Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
        retenidos.sumar(talleres->enteros, 1);
        bool pauso = false;
        for (std::size_t desde = 0; desde < cuerpo.size();) {
          const std::string_view t = std::string_view(cuerpo).substr(desde, trozo);
          const std::size_t antes = sitios.dadas();
          const Escritor::Puesto p = e->poner(t);
          ASSERT_NE(p, Escritor::Puesto::error) << e->error()->completo();
          if (p == Escritor::Puesto::si) {
            desde += t.size();
            continue;
          }
          // Full: the loop pauses the transfer until the writer says there is room (the first time
          // once the writers are let go; then as often as they fall behind).
          pauso = true;
          retenidos.soltar();
          ASSERT_TRUE(sitios.esperar(antes + 1)) << "no room came after the pause";
        }
        EXPECT_EQ(pauso, c.pausa);
        ASSERT_TRUE(e->terminar());
      }
      ASSERT_TRUE(escrito(*e)) << "the body was never written";
      ASSERT_FALSE(e->error()) << e->error()->completo();
      EXPECT_EQ(e->cuenta(), c.tam);
      EXPECT_EQ(contador.load(), c.tam);
      cerrar(*e);
      ASSERT_FALSE(e->error()) << e->error()->completo();
      EXPECT_EQ(prueba::leer(tmp / nombre), cuerpo);
      EXPECT_FALSE(fs::exists(tmp / (nombre + ".part")));
    }
  }
}

// A body known to fit in one buffer goes whole to the thread of its own; once four wait for it, the
// next goes to the writers. A larger one always goes to the writers.
TEST_F(EscritorPrueba, CuerposEnterosYSuDesborde) {
  const std::string pequeno = contenido(1000);
  std::vector<std::shared_ptr<Escritor>> enteros;
  {
    Retencion retenido(talleres->enteros, 1);
    for (std::size_t i = 0; i <= TalleresDescarga::ENTEROS_EN_ESPERA; ++i) {
      auto e = nuevo(fmt::format("entero{}", i), pequeno.size());
      ASSERT_EQ(e->poner(pequeno), Escritor::Puesto::si);
      ASSERT_TRUE(e->terminar());
      enteros.push_back(e);
      EXPECT_EQ(talleres->enteros.en_espera(), std::min(i + 1, TalleresDescarga::ENTEROS_EN_ESPERA));
    }
    // The one past the four waiting is written meanwhile, by a writer.
    auto& desbordado = *enteros.back();
    ASSERT_TRUE(escrito(desbordado)) << "the overflow was not written by a writer";
    for (std::size_t i = 0; i < TalleresDescarga::ENTEROS_EN_ESPERA; ++i) EXPECT_FALSE(enteros[i]->escrito()) << i;
  }
  for (auto& e : enteros) ASSERT_TRUE(escrito(*e));

  // The writers held: a small whole body is still written on its own thread, a larger one waits.
  for (auto& e : enteros) cerrar(*e);
  enteros.clear();
  talleres = std::make_unique<TalleresDescarga>();
  Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
  auto chico = nuevo("chico", pequeno.size());
  auto grande = nuevo("grande", TAM + 1);
  ASSERT_EQ(chico->poner(pequeno), Escritor::Puesto::si);
  ASSERT_EQ(grande->poner(contenido(TAM + 1)), Escritor::Puesto::si);
  ASSERT_TRUE(chico->terminar());
  ASSERT_TRUE(grande->terminar());
  ASSERT_TRUE(escrito(*chico)) << "the whole body waited for the writers";
  EXPECT_FALSE(grande->escrito());
  retenidos.soltar();
  ASSERT_TRUE(escrito(*grande));
  for (auto* e : {chico.get(), grande.get()}) {
    ASSERT_FALSE(e->error()) << e->error()->completo();
    cerrar(*e);
    ASSERT_FALSE(e->error()) << e->error()->completo();
  }
  EXPECT_EQ(prueba::leer(tmp / "chico"), pequeno);
  EXPECT_EQ(prueba::leer(tmp / "grande"), contenido(TAM + 1));
}

// Dropped before a writer takes it: no part file is ever made, and the queued work finds nothing
// to do. Dropped after its body is written: the part file stays for the attempt to delete.
TEST_F(EscritorPrueba, Abandonado) {
  const std::string cuerpo = contenido(TAM + 1);
  std::weak_ptr<Escritor> abandonado;
  {
    Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
    auto e = nuevo("antes", std::nullopt);
    abandonado = e;
    ASSERT_EQ(e->poner(cuerpo), Escritor::Puesto::si);
    ASSERT_TRUE(e->terminar());
    e->abandonar();  // at once: no thread is at work on it
    EXPECT_FALSE(e->escrito());
  }
  // The queued work runs once the writers are free, and lets it go without creating the file.
  const auto hasta = std::chrono::steady_clock::now() + 30s;
  while (!abandonado.expired() && std::chrono::steady_clock::now() < hasta) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(abandonado.expired()) << "the queued work never let the dropped writer go";
  EXPECT_FALSE(fs::exists(tmp / "antes.part"));
  auto otro = nuevo("despues", std::nullopt);
  ASSERT_EQ(otro->poner(cuerpo), Escritor::Puesto::si);
  ASSERT_TRUE(otro->terminar());
  ASSERT_TRUE(escrito(*otro));
  otro->abandonar();
  EXPECT_EQ(prueba::leer(tmp / "despues.part"), cuerpo);
  const int fd = otro->soltar_fd();
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(otro->soltar_fd(), -1);
}

// A file that fails while its transfer waits for room still gives the word: the paused transfer
// goes on, and its next chunk learns of the failure.
TEST_F(EscritorPrueba, FallaMientrasEsperaSitio) {
  auto e = std::make_shared<Escritor>(*talleres, 0644, "x", tmp / "falta" / "x.part", tmp / "falta" / "x", contador,
                                      std::nullopt, std::nullopt, [this] { sitios.dar(); });
  const std::string trozo = contenido(TAM);
  {
    Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
    Escritor::Puesto p = Escritor::Puesto::si;
    for (int i = 0; i < 16 && p == Escritor::Puesto::si; ++i) p = e->poner(trozo);
    ASSERT_EQ(p, Escritor::Puesto::lleno);
    EXPECT_EQ(sitios.dadas(), 0u);
  }
  ASSERT_TRUE(sitios.esperar()) << "the failure did not let the paused transfer go on";
  EXPECT_EQ(e->poner(trozo), Escritor::Puesto::error);
  EXPECT_EQ(e->etapa(), Escritor::Etapa::fallido);
  EXPECT_TRUE(e->error());
  EXPECT_TRUE(escrito(*e));
}

// Each callback asks its writer about itself, as an attempt asks for the outcome: it gets its
// answer instead of waiting for the lock of the thread that called it.
TEST_F(EscritorPrueba, AvisosQuePreguntanAlEscritor) {
  // A callback held on the lock keeps its thread for ever: the workshops are then left unjoined, so
  // that the test fails instead of hanging.
  auto atascado = [this](const char* aviso) {
    (void)talleres.release();
    ADD_FAILURE() << aviso << " never returned: called under the writer's lock?";
  };
  auto yo = std::make_shared<std::weak_ptr<Escritor>>();
  auto e = std::make_shared<Escritor>(*talleres, 0644, "x", tmp / "x.part", tmp / "x", contador, std::nullopt,
                                      std::nullopt, [this, yo] {
                                        if (auto e = yo->lock()) (void)e->cuenta();
                                        sitios.dar();
                                      });
  *yo = e;
  const std::string trozo = contenido(TAM);
  {
    Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
    Escritor::Puesto p = Escritor::Puesto::si;
    for (int i = 0; i < 16 && p == Escritor::Puesto::si; ++i) p = e->poner(trozo);
    ASSERT_EQ(p, Escritor::Puesto::lleno);
  }
  if (!sitios.esperar()) return atascado("al_haber_sitio");

  // Asked for before the body ends, so that the writer thread gives it.
  auto escrito = std::make_shared<prueba::Senal>();
  e->al_escribirse([e, escrito] {
    if (!e->error()) (void)e->cuenta();
    escrito->dar();
  });
  ASSERT_TRUE(e->terminar());
  if (!escrito->esperar()) return atascado("al_escrito");
  ASSERT_FALSE(e->error()) << e->error()->completo();

  auto cerrado = std::make_shared<prueba::Senal>();
  ASSERT_TRUE(e->cerrar(*talleres, [e, cerrado] {
    if (!e->error()) (void)e->cuenta();
    cerrado->dar();
  }));
  if (!cerrado->esperar()) return atascado("al_cerrar");
  EXPECT_FALSE(e->error());
  EXPECT_EQ(e->cuenta(), contador.load());
}

// The workshops dropped while queued work holds the last reference to a writer with buffers: the
// writer goes with the work, and gives its buffers back to a pool that is still there.
TEST_F(EscritorPrueba, TalleresSoltadosConTrabajo) {
  talleres->bufers.devolver(talleres->bufers.tomar());  // the pool holds one, as after any file
  std::weak_ptr<Escritor> ido;
  Retencion retenidos(talleres->escritura, TalleresDescarga::ESCRITORES);
  {
    auto e = nuevo("x", std::nullopt);
    ido = e;
    ASSERT_EQ(e->poner(contenido(3 * TAM)), Escritor::Puesto::si);
  }
  ASSERT_FALSE(ido.expired());
  Taller* escritura = &talleres->escritura;
  ASSERT_EQ(escritura->en_espera(), 1u);
  // The held threads go once the queued work has been taken off, so that it is dropped, not run.
  std::thread soltador([&] {
    EXPECT_TRUE(prueba::esperar_hasta([&] { return escritura->en_espera() == 0; }));
    retenidos.soltar();
  });
  talleres.reset();
  soltador.join();
  EXPECT_TRUE(ido.expired());
  EXPECT_FALSE(fs::exists(tmp / "x.part"));
}

// A writer thread the system refuses: the chunk (or the body's end) fails at once.
TEST_F(EscritorPrueba, HiloRehusado) {
  prueba::CosturasDePrueba costuras_;
  costuras().hilo_taller = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  };
  auto e = nuevo("a", std::nullopt);
  EXPECT_EQ(e->poner("datos"), Escritor::Puesto::error);
  ASSERT_TRUE(e->error());
  EXPECT_EQ(e->error()->completo(), "background task failed");
  EXPECT_EQ(e->poner("más"), Escritor::Puesto::error);

  auto entero = nuevo("b", 5);
  EXPECT_EQ(entero->poner("datos"), Escritor::Puesto::si);  // kept until the body ends
  EXPECT_FALSE(entero->terminar());
  ASSERT_TRUE(entero->error());
  EXPECT_EQ(entero->error()->completo(), "background task failed");
  EXPECT_FALSE(fs::exists(tmp / "a.part"));
  EXPECT_FALSE(fs::exists(tmp / "b.part"));
}

// The same sizes over HTTP, with the length announced or not (chunked), and expected or not.
class CuerposPorHttp : public prueba::DescargaDePrueba {};

TEST_F(CuerposPorHttp, TamanosDeCuerpo) {
  for (const std::size_t tam : {std::size_t{0}, TAM - 1, TAM, TAM + 1, 3 * LIMITE + 7}) {
    const std::string cuerpo = contenido(tam);
    const std::string key = fmt::format("blocks/{}.mfb", tam);
    for (const bool troceado : {false, true}) {
      for (const bool esperado : {false, true}) {
        SCOPED_TRACE(fmt::format("{} bytes, chunked {}, size expected {}", tam, troceado, esperado));
        depot.guion(key, {{.cuerpo = cuerpo, .troceado = troceado}});
        contador = 0;
        fs::remove_all(carpeta);
        auto r = origen.bajar_a_archivo({.key = key,
                                         .carpeta = carpeta,
                                         .destino = carpeta / key,
                                         .digest = crypt::hash_hex(cuerpo),
                                         .tam = esperado ? std::optional<std::uint64_t>(tam) : std::nullopt},
                                        contador);
        ASSERT_TRUE(r) << r.error().completo();
        EXPECT_EQ(prueba::leer(carpeta / key), cuerpo);
        EXPECT_EQ(contador.load(), tam);
        EXPECT_FALSE(fs::exists(carpeta / fmt::format("blocks/{}.part", tam)));
      }
    }
  }
  EXPECT_TRUE(costuras_.lineas.empty());
}

}  // namespace
}  // namespace mf
