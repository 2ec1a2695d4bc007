// Start-up: the depot default, the context thread, and the fatal paths with exit code 101.
#include "mf/app/arranque.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "mf/app/contexto_generado.hpp"

namespace mf::app {
namespace {

// The program's steps, with a run that only reports what it got.
Arranque sin_ventana(std::function<Resultado<void>()> al_correr) {
  // Only the run step is swapped, so principal still goes through the program's other steps, and
  // no display is needed.
  auto a = Arranque::del_programa();
  a.ejecutar = [al_correr](framework::Constructor&&, framework::Contexto&&) { return al_correr(); };
  return a;
}

TEST(Arranque, DepotPorDefectoSoloSiFalta) {
  unsetenv("MF_DEPOT_BASE");
  EXPECT_EQ(principal(sin_ventana([] { return Resultado<void>{}; })), 0);
  EXPECT_STREQ(std::getenv("MF_DEPOT_BASE"), MF_DEPOT_BASE_DEFAULT);

  // Empty and blank values count as set: the default replaces only a variable that is absent or
  // not valid UTF-8.
  for (const char* v : {"", "  ", "https://otro.example/depot"}) {
    setenv("MF_DEPOT_BASE", v, 1);
    EXPECT_EQ(principal(sin_ventana([] { return Resultado<void>{}; })), 0);
    EXPECT_STREQ(std::getenv("MF_DEPOT_BASE"), v);
  }
  setenv("MF_DEPOT_BASE", "\xff\xfe", 1);  // not UTF-8
  EXPECT_EQ(principal(sin_ventana([] { return Resultado<void>{}; })), 0);
  EXPECT_STREQ(std::getenv("MF_DEPOT_BASE"), MF_DEPOT_BASE_DEFAULT);
  // principal writes to this process's own environment, so the default would otherwise leak into
  // later tests.
  unsetenv("MF_DEPOT_BASE");
}

TEST(Arranque, ContextoEnHiloDeOchoMiB) {
  auto a = Arranque::del_programa();
  size_t pila = 0;
  // The stack is measured inside construir because pthread_self() there names the thread that
  // builds the context, not the test's own.
  a.construir = [&pila](framework::ConjuntoActivos act) {
    pthread_attr_t at;
    pthread_getattr_np(pthread_self(), &at);
    pthread_attr_getstacksize(&at, &pila);
    pthread_attr_destroy(&at);
    return contexto_generado(act);
  };
  a.ejecutar = [](framework::Constructor&&, framework::Contexto&& c) -> Resultado<void> {
    // A failed run exits with 101, so a wrong label ends the whole test program here instead of
    // failing one expectation.
    if (c.ventana.etiqueta != "main") return fallo("sin ventana main");
    return {};
  };
  EXPECT_EQ(principal(a), 0);
  EXPECT_GE(pila, pila_contexto);
}

TEST(ArranqueDeathTest, HiloQueNoSeCrea) {
  auto a = sin_ventana([] { return Resultado<void>{}; });
  a.crear_hilo = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  EXPECT_EXIT(principal(a), testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: ");
}

TEST(ArranqueDeathTest, ContextoQueFalla) {
  auto a = sin_ventana([] { return Resultado<void>{}; });
  a.construir = [](framework::ConjuntoActivos) -> Resultado<framework::Contexto> { return fallo("versión no válida"); };
  // The cause comes first and the outer phrase on a later line, unlike a window failure, which
  // puts both on one line with the phrase first.
  EXPECT_EXIT(principal(a), testing::ExitedWithCode(101),
              "versión no válida\n.*no se pudo construir el contexto generado de la aplicación");
}

TEST(ArranqueDeathTest, VentanaQueNoArranca) {
  auto a = sin_ventana([] { return Resultado<void>(fallo("no se pudo abrir la pantalla (GTK)")); });
  EXPECT_EXIT(principal(a), testing::ExitedWithCode(101),
              "arrancar la ventana del instalador: no se pudo abrir la pantalla \\(GTK\\)");
}

}  // namespace
}  // namespace mf::app
