// "elige_carpeta": the system's folder picker. Placeholder until the real body lands: answers as if the
// user cancelled, after a trip through the blocking pool where the dialog will run.
#include "mf/app/comandos.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::app::comandos {

std::optional<std::string> elige_carpeta(const std::string&) {
  auto dialogo = framework::bloqueante([]() -> std::optional<std::string> { return std::nullopt; });
  try {
    return dialogo.get();
  } catch (...) {
    return std::nullopt;  // the dialog's task ended abnormally
  }
}

}  // namespace mf::app::comandos
