/*
 * Serves one fixed list of file names, relative and with forward slashes, built at compile time
 * and returned by reference.
 */
#include "mf/engine/juego.hpp"

namespace mf {

const std::array<std::string_view, 11>& binarios_conocidos() {
  // The length is part of the type: a twelfth name does not compile until 11 changes here and in
  // the signature, while a removed one leaves an empty view last.
  static constexpr std::array<std::string_view, 11> LISTA = {"PakVault.dll",
                                                             "mfrt.dll",
                                                             "render9.dll",
                                                             "corevid.dll",
                                                             "Marl & Flint.exe",
                                                             "MarlAndFlint.ico",
                                                             "clientcfg.dat",
                                                             "setting/ChatMuteList.dat",
                                                             "setting/QuickSlotExt.dat",
                                                             "setting/OptionSet.dat",
                                                             "setting/winplace.dat"};
  return LISTA;
}

}  // namespace mf
