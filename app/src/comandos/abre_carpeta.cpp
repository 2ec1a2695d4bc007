// "abre_carpeta": opens a folder in the platform's file manager; a failure to start it is not reported.
#include "mf/app/comandos.hpp"
#include "mf/core/proceso.hpp"

namespace mf::app {

Orden orden_xdg_open(const std::string& dir) {
  // xdg-open reads a leading "-" as an option; "./" keeps a relative folder the same folder.
  std::string arg = dir.starts_with('-') ? "./" + dir : dir;
  return {.programa = "xdg-open", .argumentos = {std::move(arg)}, .carpeta = std::nullopt, .descartar_salida = false};
}

// The folder is one argument; the Windows process start quotes it as its command line requires.
Orden orden_explorer(const std::string& dir) {
  return {.programa = "explorer", .argumentos = {dir}, .carpeta = std::nullopt, .descartar_salida = false};
}

Orden orden_abre_carpeta(const std::string& dir) {
#ifdef _WIN32
  return orden_explorer(dir);
#else
  return orden_xdg_open(dir);
#endif
}

namespace comandos {

void abre_carpeta(const std::string& dir) { (void)lanzar(orden_abre_carpeta(dir)); }

}  // namespace comandos
}  // namespace mf::app
