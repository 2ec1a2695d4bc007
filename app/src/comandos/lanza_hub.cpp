// "lanza_hub": starts the game's launcher from its folder, not waited for.
#include <sys/stat.h>

#include "mf/app/comandos.hpp"
#include "mf/core/proceso.hpp"
#include "mf/engine/disco/carpeta.hpp"

namespace mf::app::comandos {

bool lanza_hub(const std::string& dir) {
  std::filesystem::path hub = ruta_hub(dir);
  struct stat st {};
  if (::stat(hub.c_str(), &st) != 0) return false;
  // The child changes into the folder before it starts the program, so a relative path would be read
  // from there; and a bare name would be looked up on PATH. The absolute path is the one checked.
  std::error_code ec;
  hub = std::filesystem::absolute(hub, ec);
  if (ec) return false;
  Orden orden{.programa = hub.string(), .argumentos = {}, .carpeta = std::nullopt, .descartar_salida = false};
  if (!dir.empty()) orden.carpeta = std::filesystem::path(dir);
  return lanzar(orden).has_value();
}

}  // namespace mf::app::comandos
