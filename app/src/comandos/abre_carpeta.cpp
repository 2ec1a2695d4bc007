// "abre_carpeta": opens a folder in the file manager. Placeholder until the real body lands.
#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

void abre_carpeta(const std::string&) {}

}  // namespace mf::app::comandos
