#pragma once
// The program's command dispatcher.

#include <string_view>

#include "mf/framework/invoke.hpp"

namespace mf::app {

enum class Ejecucion { inmediata, tarea };

// A row of the dispatcher's table. `manejar` reads the command's arguments (a failure rejects the
// call with the framework's text), runs its body and completes the call.
struct ComandoConocido {
  std::string_view nombre;
  Ejecucion ejecucion;  // inmediata: on the UI thread, before the dispatcher returns; tarea: on a task
  void (*manejar)(const framework::Invoke&);
};

// The command of exactly that name (byte for byte, case-sensitive), or null.
const ComandoConocido* buscar_comando(std::string_view nombre);

// Handles the seven commands of the table; false for any other name (the framework then answers
// "not found").
bool invoke_handler(framework::Invoke&& invoke);

}  // namespace mf::app
