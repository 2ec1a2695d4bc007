#pragma once
// The page's font lists, trimmed for this machine. WebKit asks fontconfig for each family of a CSS
// list in turn and refuses a font of another family unless fontconfig binds the two strongly; a
// refusal is not remembered, so every text style asks again for every family this machine lacks (a
// page whose lists name fonts of other systems spends a third of a second of its first paint
// there). A refused name only passes the text on to the next one, so the style sheets are served
// without those names: the same faces, at once, and nothing outside the program.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mf::framework {

using ListaFamilias = std::vector<std::string>;

// The family lists of a style sheet: declaration values that are comma lists of plain or quoted
// names ending in a generic family (sans-serif, serif, monospace, cursive, fantasy). Each once.
std::vector<ListaFamilias> listas_de_familias(std::string_view css);

// What the web view would make of one family name: whether it takes the font fontconfig matches,
// and that font's family (empty when fontconfig matched nothing).
struct Resolucion {
  bool aceptada = false;
  std::string familia;
};
using Resolutor = std::function<Resolucion(const std::string&)>;

// The names of the lists that the web view would refuse: fontconfig matches them to a font of
// another family and binds the two weakly. Generic families are never among them.
std::vector<std::string> familias_rechazadas(std::span<const ListaFamilias> listas, const Resolutor& resolver);

// The style sheet with those names taken out of its family lists; every other byte as it was.
std::string sin_familias(std::string_view css, std::span<const std::string> rechazadas);

// The web view's view of a name, worked out with fontconfig's default configuration.
Resolucion resolver_con_fontconfig(const std::string& familia);

// The style sheets trimmed together: the names refused in any of them go from all of them.
std::vector<std::string> hojas_para_esta_maquina(std::span<const std::string> hojas,
                                                 const Resolutor& resolver = resolver_con_fontconfig);

}  // namespace mf::framework
