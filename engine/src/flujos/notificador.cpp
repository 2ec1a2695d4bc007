/*
 * Turns a Fase into its fixed lowercase text; a value outside the listed cases falls through to
 * "manifest".
 */
#include "mf/engine/flujos/notificador.hpp"

namespace mf {

std::string_view nombre_fase(Fase fase) {
  switch (fase) {
    case Fase::manifest:
      return "manifest";
    case Fase::binaries:
      return "binaries";
    case Fase::blocks:
      return "blocks";
    case Fase::shortcut:
      return "shortcut";
    case Fase::done:
      return "done";
  }
  return "manifest";
}

}  // namespace mf
