#pragma once
// Font aliases for the web view. WebKit asks fontconfig for each family of a CSS list in turn and
// refuses a font of another family unless fontconfig binds the two strongly; a refusal is not
// remembered, so every text style asks again for every family this machine lacks (a page whose
// lists name fonts of other systems spends a third of a second of its first paint there). A
// configuration that binds each such name to the font its list falls back to gives the same
// faces at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf::framework {

using ListaFamilias = std::vector<std::string>;

// The family lists of a style sheet: declaration values that are comma lists of plain or quoted
// names ending in a generic family (sans-serif, serif, monospace, cursive, fantasy). Each once.
std::vector<ListaFamilias> listas_de_familias(std::string_view css);

// What the web view would make of one family name: whether it takes the font fontconfig matches,
// and that font's family.
struct Resolucion {
  bool aceptada = false;
  std::string familia;
};
using Resolutor = std::function<Resolucion(const std::string&)>;

// (name, font family) for every name the web view would refuse, bound to the family the rest of
// its list resolves to, so that each list keeps the face it shows today.
using Alias = std::pair<std::string, std::string>;
std::vector<Alias> alias_de_familias(std::span<const ListaFamilias> listas, const Resolutor& resolver);

// A fontconfig file that includes `base` (the configuration fontconfig would read) and adds the
// aliases, each binding its name to the family as strongly as an installed font.
std::string configuracion_fontconfig(const std::string& base, std::span<const Alias> alias);

// The web view's view of a name, worked out with fontconfig's default configuration.
Resolucion resolver_con_fontconfig(const std::string& familia);

// The aliases for some style sheets, in a file of its own, in a private folder under this user's
// temporary folder; the folder is held locked while the object lives and removed with it.
// Nothing when no name needs an alias. Folders that killed programs left are removed first.
class ConfigFuentes {
 public:
  static Resultado<std::optional<ConfigFuentes>> crear(std::span<const std::string> hojas,
                                                       const Resolutor& resolver = resolver_con_fontconfig);
  ConfigFuentes(ConfigFuentes&& otro) noexcept
      : carpeta_(std::exchange(otro.carpeta_, {})), cerrojo_(std::exchange(otro.cerrojo_, -1)) {}
  ConfigFuentes& operator=(ConfigFuentes&&) = delete;
  ~ConfigFuentes();

  const std::filesystem::path& carpeta() const { return carpeta_; }
  std::filesystem::path archivo() const { return carpeta_ / "fonts.conf"; }

 private:
  ConfigFuentes(std::filesystem::path carpeta, int cerrojo) : carpeta_(std::move(carpeta)), cerrojo_(cerrojo) {}
  std::filesystem::path carpeta_;
  int cerrojo_ = -1;  // the folder, open and locked
};

}  // namespace mf::framework
