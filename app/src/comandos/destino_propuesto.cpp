// "destino_propuesto": the proposed install folder, as display text.
#include <glib.h>

#include "mf/app/comandos.hpp"
#include "mf/engine/disco/carpeta.hpp"

namespace mf::app::comandos {

std::string destino_propuesto() {
  const std::string bytes = carpeta_instalacion().string();
  // Bytes that are not UTF-8 become U+FFFD, as in every path shown to the page.
  gchar* valido = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string texto(valido);
  g_free(valido);
  return texto;
}

}  // namespace mf::app::comandos
