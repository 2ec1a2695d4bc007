// "instala": installs or updates the game. Placeholder until the real body lands.
#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

std::expected<bool, std::string> instala(const framework::Aplicacion&, const std::string&, const std::string&) {
  return std::unexpected("la instalación aún no está disponible");
}

}  // namespace mf::app::comandos
