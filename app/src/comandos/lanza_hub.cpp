// "lanza_hub": starts the game's launcher. Placeholder until the real body lands: starts nothing.
#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

bool lanza_hub(const std::string&) { return false; }

}  // namespace mf::app::comandos
