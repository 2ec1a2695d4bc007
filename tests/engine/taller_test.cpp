// The workshops of the disk work: threads started on demand up to a limit, queued work dropped on
// destruction, a thread the system refuses.
#include "mf/engine/disco/taller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "costuras_prueba.hpp"
#include "senal.hpp"

namespace mf {
namespace {

// A work that says it has started, then holds its thread until the test lets it go.
std::function<void()> retenida(prueba::Senal& empezadas, prueba::Senal& seguir, prueba::Senal& hechas) {
  return [&] {
    empezadas.dar();
    EXPECT_TRUE(seguir.esperar()) << "the test never let the work go";
    hechas.dar();
  };
}

// A thread starts only when every thread is busy, never more than the limit; what comes past the
// limit waits for the threads there are.
TEST(Taller, CreceConElTrabajoHastaElLimite) {
  prueba::Senal empezadas, seguir, hechas;
  Taller taller(3);
  EXPECT_EQ(taller.hilos(), 0u);
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(taller.encargar(retenida(empezadas, seguir, hechas)));
    EXPECT_EQ(taller.hilos(), i);
    ASSERT_TRUE(empezadas.esperar(i)) << "work " << i << " never started";
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(taller.encargar(retenida(empezadas, seguir, hechas)));
  EXPECT_EQ(taller.hilos(), 3u);
  EXPECT_EQ(taller.en_espera(), 2u);
  EXPECT_EQ(empezadas.dadas(), 3u);
  seguir.dar();
  ASSERT_TRUE(empezadas.esperar(5)) << "the queued works never started";
  ASSERT_TRUE(hechas.esperar(5)) << "the works never ended";
  EXPECT_EQ(taller.hilos(), 3u);
  EXPECT_EQ(taller.en_espera(), 0u);
}

// Destroying the workshop lets the running work end, drops what was queued without running it
// (what it holds is let go) and joins the threads.
TEST(Taller, AlDestruirseDescartaLoEncargado) {
  struct Testigo {
    prueba::Senal& soltados;
    ~Testigo() { soltados.dar(); }
  };
  prueba::Senal empezada, soltados;
  std::atomic<int> corridas{0};
  bool vio_descartar = false;
  auto taller = std::make_unique<Taller>(1);
  ASSERT_TRUE(taller->encargar([&] {
    empezada.dar();
    vio_descartar = soltados.esperar(3);
  }));
  ASSERT_TRUE(empezada.esperar());
  for (int i = 0; i < 3; ++i) {
    auto testigo = std::make_shared<Testigo>(soltados);  // made in place: a copied temporary would signal
    ASSERT_TRUE(taller->encargar([testigo, &corridas] { ++corridas; }));
  }
  EXPECT_EQ(taller->en_espera(), 3u);
  taller.reset();
  EXPECT_TRUE(vio_descartar) << "the queued works were not dropped while the running one went on";
  EXPECT_EQ(corridas.load(), 0);
}

// With no thread and none to be had the work is refused; once one thread runs, a refused second one
// only means the work waits for the first.
TEST(Taller, HiloRehusado) {
  prueba::CosturasDePrueba costuras_;
  std::size_t permitidos = 0;
  costuras().hilo_taller = [&](std::function<void()> cuerpo) {
    if (permitidos == 0) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    --permitidos;
    return std::thread(std::move(cuerpo));
  };
  prueba::Senal empezadas, seguir, hechas;
  Taller taller(2);
  EXPECT_FALSE(taller.encargar(retenida(empezadas, seguir, hechas)));
  EXPECT_EQ(taller.hilos(), 0u);

  permitidos = 1;
  ASSERT_TRUE(taller.encargar(retenida(empezadas, seguir, hechas)));
  ASSERT_TRUE(empezadas.esperar(1));
  ASSERT_TRUE(taller.encargar(retenida(empezadas, seguir, hechas)));
  EXPECT_EQ(taller.hilos(), 1u);
  EXPECT_EQ(taller.en_espera(), 1u);
  seguir.dar();
  ASSERT_TRUE(empezadas.esperar(2)) << "the work of the refused thread never ran";
  ASSERT_TRUE(hechas.esperar(2)) << "the works never ended";
  EXPECT_EQ(taller.hilos(), 1u);
}

}  // namespace
}  // namespace mf
