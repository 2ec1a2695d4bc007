// "espacio": free space for a folder that may not exist yet. Placeholder until the real body lands.
#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

Espacio espacio(const std::string&) { return {0, false}; }

}  // namespace mf::app::comandos
