// "destino_propuesto": the proposed install folder, as display text.
#include "mf/app/comandos.hpp"
#include "mf/core/unicode.hpp"
#include "mf/engine/disco/carpeta.hpp"

namespace mf::app::comandos {

// Bytes that are not UTF-8 become U+FFFD, as in every path shown to the page.
std::string destino_propuesto() { return unicode::con_reemplazo(carpeta_instalacion().string()); }

}  // namespace mf::app::comandos
