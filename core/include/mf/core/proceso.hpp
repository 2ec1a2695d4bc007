#pragma once
// Starting child processes from an argument vector (never through a shell).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf {

struct Orden {
  std::string programa;                          // searched on PATH when it has no "/"
  std::vector<std::string> argumentos;           // without the program name
  std::optional<std::filesystem::path> carpeta;  // working folder; the caller's when absent
  bool descartar_salida = false;                 // standard input empty, output and errors thrown away
};

// Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null. Called first at
// start-up: a program started with one of them closed would otherwise write its errors into the
// next file or socket it opens.
void abrir_flujos_estandar();

// Fixes the allocator's thresholds for the whole process (see the definition for why and what it
// measured). Called once at start-up, before any other thread runs.
void fijar_umbrales_de_memoria();

// Sets an environment variable for this program and the libraries it loads only: the programs it
// starts get the value the variable had before, or none. Call before any other thread runs.
void variable_propia(const std::string& nombre, const std::string& valor, bool reemplazar = true);

// Starts the program and does not wait for it; the child is reaped in the background.
Resultado<pid_t> lanzar(const Orden& orden);

// Starts the program and waits for it; the exit code (128 + signal when it was killed).
Resultado<int> ejecutar(const Orden& orden);

}  // namespace mf
