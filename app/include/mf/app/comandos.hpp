#pragma once
// The bodies of the page's commands. The dispatcher reads the arguments and writes the replies; a body
// only gets its texts and returns its result. Each body lives in src/comandos/<command>.cpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "mf/framework/aplicacion.hpp"

namespace mf::app {

// Reply of "espacio".
struct Espacio {
  std::uint64_t libre = 0;
  bool hay_dato = false;
};

// Reply of "consulta".
struct Resumen {
  std::string estado;  // "nuevo", "actualizar", "aldia", "error"
  std::uint64_t version = 0;
  std::uint64_t bytes = 0;
  std::uint64_t binarios = 0;
  std::uint64_t bloques = 0;
  bool falta_hub = false;
  std::optional<std::string> error;
};

// Compact JSON, keys in the order of the records above.
std::string a_json(const Espacio& e);
std::string a_json(const Resumen& r);

namespace comandos {

// At once, on the UI thread: keep them quick.
Espacio espacio(const std::string& dir);
bool lanza_hub(const std::string& dir);
void abre_carpeta(const std::string& dir);
std::string destino_propuesto();

// As tasks, on a task thread: they may block.
Resumen consulta(const std::string& dir);
// true/false: shortcut made or not; the error text rejects the call.
std::expected<bool, std::string> instala(const framework::Aplicacion& app, const std::string& dir,
                                         const std::string& idioma);
// The chosen folder, or nothing; the dialog itself runs on the blocking pool (framework::bloqueante).
std::optional<std::string> elige_carpeta(const std::string& actual);

}  // namespace comandos
}  // namespace mf::app
