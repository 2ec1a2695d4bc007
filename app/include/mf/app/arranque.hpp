#pragma once
// Start-up: depot default, builder, context on its own thread, run.

#include <pthread.h>

#include <functional>

#include "mf/core/fallo.hpp"
#include "mf/framework/aplicacion.hpp"
#include "mf/framework/contexto.hpp"

namespace mf::app {

// The steps that can fail, replaceable so that each fatal path can be exercised.
struct Arranque {
  framework::ConjuntoActivos activos;
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> crear_hilo;
  std::function<Resultado<framework::Contexto>(framework::ConjuntoActivos)> construir;
  std::function<Resultado<void>(framework::Constructor&&, framework::Contexto&&)> ejecutar;

  // The program's own steps.
  static Arranque del_programa();
};

inline constexpr std::size_t pila_contexto = 8 * 1024 * 1024;
inline constexpr int codigo_fatal = 101;

// Runs the program; returns its exit code (the fatal paths end the process with 101 themselves).
int principal(const Arranque& a);

// Writes the report of a fatal error to standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view donde, std::string_view mensaje);

}  // namespace mf::app
