#include "mf/app/arranque.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "mf/app/contexto_generado.hpp"
#include "mf/app/despachador.hpp"
#include "mf/core/texto.hpp"
#include "mf/engine/flujos/instalador.hpp"

namespace mf::app {

namespace {

void fijar_depot() {
  // A present value, even blank, is left alone; only an absent or non-UTF-8 one is replaced.
  if (variable_unicode("MF_DEPOT_BASE")) return;
  if (setenv("MF_DEPOT_BASE", MF_DEPOT_BASE_DEFAULT, 1) != 0)
    fatal("main", fmt::format("no se pudo fijar MF_DEPOT_BASE: {}", Fallo::del_sistema(errno).plano()));
}

struct TrabajoContexto {
  const Arranque* arranque;
  std::optional<framework::Contexto> contexto;
  bool fallido = false;
};

void* hilo_contexto(void* datos) {
  auto& t = *static_cast<TrabajoContexto*>(datos);
  pthread_setname_np(pthread_self(), "mf-contexto");
  auto r = t.arranque->construir(t.arranque->activos);
  if (!r) {
    // This thread's own report; main adds its line and ends the process.
    fmt::print(stderr, "error fatal en el hilo «mf-contexto»: {}\n", r.error().completo());
    t.fallido = true;
    return nullptr;
  }
  t.contexto = std::move(*r);
  return nullptr;
}

}  // namespace

void fatal(std::string_view donde, std::string_view mensaje) {
  fmt::print(stderr, "error fatal en {}: {}\n", donde, mensaje);
  std::fflush(nullptr);
  _exit(codigo_fatal);
}

Arranque Arranque::del_programa() {
  Arranque a;
  a.activos = generado::activos_pagina();
  a.crear_hilo = pthread_create;
  a.construir = contexto_generado;
  a.ejecutar = [](framework::Constructor&& b, framework::Contexto&& c) { return std::move(b).run(std::move(c)); };
  return a;
}

int principal(const Arranque& a) {
  // 1. Depot default, before any other thread exists.
  fijar_depot();

  // 2. Builder with the program's dispatcher.
  framework::Constructor constructor;
  constructor.invoke_handler(invoke_handler).al_terminar(quitar_copia_staging);

  // 3. The context, on a thread with an 8 MiB stack: its stack is that size whatever limit
  //    (ulimit -s) the main thread was started with, and the thread is gone before the window's
  //    threads start. Its failure ends start-up with the fatal exit code, as main's own do.
  TrabajoContexto trabajo{&a, std::nullopt, false};
  pthread_attr_t atributos;
  pthread_attr_init(&atributos);
  int e = pthread_attr_setstacksize(&atributos, pila_contexto);
  pthread_t hilo{};
  if (e == 0) e = a.crear_hilo(&hilo, &atributos, hilo_contexto, &trabajo);
  pthread_attr_destroy(&atributos);
  if (e != 0) fatal("main", fmt::format("unable to create thread with 8MiB stack: {}", Fallo::del_sistema(e).plano()));
  pthread_join(hilo, nullptr);
  if (trabajo.fallido || !trabajo.contexto) {
    fmt::print(stderr, "no se pudo construir el contexto generado de la aplicación\n");
    std::fflush(nullptr);
    _exit(codigo_fatal);
  }

  // 4. Run: comes back only with a failure to start.
  auto r = a.ejecutar(std::move(constructor), std::move(*trabajo.contexto));
  if (!r) fatal("main", fmt::format("arrancar la ventana del instalador: {}", r.error().completo()));
  return 0;
}

}  // namespace mf::app
