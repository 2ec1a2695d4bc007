#pragma once
// The program's command dispatcher.

#include <string_view>

#include "mf/framework/invoke.hpp"

namespace mf::app {

enum class Ejecucion { inmediata, tarea };

struct ComandoConocido {
  std::string_view nombre;
  Ejecucion ejecucion;
};

// The command of that name (by length, then byte for byte), or null.
const ComandoConocido* buscar_comando(std::string_view nombre);

// Handles the seven commands; false for any other name (the framework then answers "not found").
bool invoke_handler(framework::Invoke&& invoke);

}  // namespace mf::app
