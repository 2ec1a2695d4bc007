// "destino_propuesto": the proposed install folder. Placeholder until the real body lands: the value
// of MF_INSTALL_DIR when it is set and not blank, else the empty text.
#include <cstdlib>
#include <string_view>

#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

std::string destino_propuesto() {
  const char* v = std::getenv("MF_INSTALL_DIR");
  if (!v || std::string_view(v).find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  return v;
}

}  // namespace mf::app::comandos
