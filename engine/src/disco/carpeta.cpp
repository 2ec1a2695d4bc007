#include "mf/engine/disco/carpeta.hpp"

#include <cstdlib>

#include "mf/core/texto.hpp"
#include "mf/engine/flujos/binarios.hpp"

namespace mf {

std::filesystem::path carpeta_instalacion() {
  if (auto v = variable_con_texto("MF_INSTALL_DIR")) return *v;  // kept exactly, blanks included
#ifdef _WIN32
  return "C:\\Marl & Flint";
#else
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / "Marl & Flint";
#endif
}

std::filesystem::path ruta_hub(const std::filesystem::path& carpeta) { return carpeta / LANZADOR; }

}  // namespace mf
