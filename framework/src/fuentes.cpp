#include "mf/framework/fuentes.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "mf/core/escritura.hpp"
#include "mf/core/temporal.hpp"
#include "mf/core/texto.hpp"

namespace mf::framework {

namespace {

namespace fs = std::filesystem;

// The names WebKit takes whatever fontconfig gives for.
bool generica(std::string_view familia) {
  for (std::string_view g : {"sans", "sans-serif", "serif", "monospace", "cursive", "fantasy"})
    if (igual_sin_mayusculas(familia, g)) return true;
  return false;
}

std::string_view recortar(std::string_view s) {
  const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return s;
}

std::string sin_comentarios(std::string_view css) {
  std::string fuera;
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const auto fin = css.find("*/", i + 2);
      if (fin == std::string_view::npos) break;
      fuera += ' ';
      i = fin + 2;
    } else {
      fuera += css[i++];
    }
  }
  return fuera;
}

// One family name of a list: a quoted string, or identifiers separated by blanks.
std::optional<std::string> nombre_de_familia(std::string_view s) {
  s = recortar(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '"' || s.front() == '\'') {
    if (s.size() < 2 || s.back() != s.front()) return std::nullopt;
    const auto dentro = s.substr(1, s.size() - 2);
    if (dentro.empty() || dentro.find_first_of("\"'\\") != std::string_view::npos) return std::nullopt;
    return std::string(dentro);
  }
  // Identifiers separated by blanks; an identifier starts with no digit ("14px Foo" is a shorthand).
  bool inicio = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ') {
      inicio = true;
      continue;
    }
    if (!(std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)) return std::nullopt;
    const bool cifra =
        std::isdigit(c) || (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
    if (inicio && cifra) return std::nullopt;
    inicio = false;
  }
  return std::string(s);
}

std::optional<ListaFamilias> lista_de(std::string_view valor) {
  valor = recortar(valor);
  if (valor.ends_with("!important")) valor = recortar(valor.substr(0, valor.size() - 10));
  ListaFamilias lista;
  for (std::size_t inicio = 0;;) {
    const auto coma = valor.find(',', inicio);
    auto nombre = nombre_de_familia(valor.substr(inicio, coma == std::string_view::npos ? coma : coma - inicio));
    if (!nombre) return std::nullopt;
    lista.push_back(std::move(*nombre));
    if (coma == std::string_view::npos) break;
    inicio = coma + 1;
  }
  if (lista.size() < 2 || !generica(lista.back())) return std::nullopt;
  return lista;
}

struct SoltarPatron {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Patron = std::unique_ptr<FcPattern, SoltarPatron>;

std::string familia_de(const FcPattern* p, int indice = 0) {
  FcChar8* valor = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, indice, &valor) != FcResultMatch || valor == nullptr) return {};
  return reinterpret_cast<const char*>(valor);
}

constexpr std::string_view kPrefijo = "mf_install_fonts-";

}  // namespace

std::vector<ListaFamilias> listas_de_familias(std::string_view css) {
  std::vector<ListaFamilias> listas;
  const std::string texto = sin_comentarios(css);
  std::string_view resto = texto;
  while (!resto.empty()) {
    const auto fin = resto.find_first_of(";{}");
    const auto declaracion = resto.substr(0, fin);
    resto = fin == std::string_view::npos ? std::string_view{} : resto.substr(fin + 1);
    const auto dos_puntos = declaracion.find(':');
    if (dos_puntos == std::string_view::npos) continue;
    auto lista = lista_de(declaracion.substr(dos_puntos + 1));
    if (lista && std::find(listas.begin(), listas.end(), *lista) == listas.end()) listas.push_back(std::move(*lista));
  }
  return listas;
}

std::vector<Alias> alias_de_familias(std::span<const ListaFamilias> listas, const Resolutor& resolver) {
  std::vector<Alias> alias;
  std::vector<std::string> dudosos;  // names two lists would bind to different families: left alone
  std::map<std::string, Resolucion> vistos;
  for (const auto& lista : listas) {
    // From the end: the family a name falls back to is the next one the web view takes.
    std::string destino;
    for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
      auto visto = vistos.find(*it);
      if (visto == vistos.end()) visto = vistos.emplace(*it, resolver(*it)).first;
      const Resolucion& r = visto->second;
      if (r.aceptada || generica(*it)) {
        destino = r.familia;
        continue;
      }
      if (destino.empty() || std::find(dudosos.begin(), dudosos.end(), *it) != dudosos.end()) continue;
      auto previo = std::find_if(alias.begin(), alias.end(), [&](const Alias& a) { return a.first == *it; });
      if (previo == alias.end()) {
        alias.emplace_back(*it, destino);
      } else if (previo->second != destino) {
        alias.erase(previo);
        dudosos.push_back(*it);
      }
    }
  }
  return alias;
}

std::string configuracion_fontconfig(const std::string& base, std::span<const Alias> alias) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  xml += fmt::format("  <include ignore_missing=\"yes\">{}</include>\n", escapar_xml(base));
  for (const auto& [nombre, familia] : alias)
    xml += fmt::format("  <alias binding=\"same\"><family>{}</family><accept><family>{}</family></accept></alias>\n",
                       escapar_xml(nombre), escapar_xml(familia));
  xml += "</fontconfig>\n";
  return xml;
}

Resolucion resolver_con_fontconfig(const std::string& familia) {
  // As WebKit does: the name's pattern after the configuration, the font it matches, and whether
  // that font is the name's own family, or bound to it more than weakly.
  Patron patron(FcPatternCreate());
  if (!patron || !FcPatternAddString(patron.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(familia.c_str())))
    return {};
  FcConfigSubstitute(nullptr, patron.get(), FcMatchPattern);
  FcDefaultSubstitute(patron.get());
  FcResult resultado{};
  Patron encontrada(FcFontMatch(nullptr, patron.get(), &resultado));
  if (!encontrada) return {};
  Resolucion r{.aceptada = false, .familia = familia_de(encontrada.get())};
  if (r.familia.empty()) return {};
  if (igual_sin_mayusculas(familia_de(patron.get()), r.familia)) r.aceptada = true;
  FcValue valor{};
  FcValueBinding enlace{};
  for (int i = 0; !r.aceptada && FcPatternGetWithBinding(patron.get(), FC_FAMILY, i, &valor, &enlace) == FcResultMatch;
       ++i)
    r.aceptada = enlace != FcValueBindingWeak && valor.type == FcTypeString &&
                 igual_sin_mayusculas(reinterpret_cast<const char*>(valor.u.s), r.familia);
  return r;
}

Resultado<std::optional<ConfigFuentes>> ConfigFuentes::crear(std::span<const std::string> hojas,
                                                             const Resolutor& resolver) {
  std::vector<ListaFamilias> listas;
  for (const auto& hoja : hojas)
    for (auto& l : listas_de_familias(hoja))
      if (std::find(listas.begin(), listas.end(), l) == listas.end()) listas.push_back(std::move(l));
  const auto alias = alias_de_familias(listas, resolver);
  if (alias.empty()) return std::optional<ConfigFuentes>();
  // The configuration fontconfig reads by default (FONTCONFIG_FILE when the user set one).
  std::unique_ptr<FcChar8, decltype(&FcStrFree)> base(FcConfigGetFilename(nullptr, nullptr), FcStrFree);
  if (!base) return std::optional<ConfigFuentes>();

  const fs::path padre = carpeta_temporal_propia().value_or("/tmp");
  quitar_restos(padre, kPrefijo, S_IFDIR);
  std::string plantilla = (padre / fmt::format("{}XXXXXX", kPrefijo)).string();
  if (::mkdtemp(plantilla.data()) == nullptr) return std::unexpected(Fallo::del_sistema(errno));
  const int cerrojo = ::open(plantilla.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (cerrojo >= 0) ::flock(cerrojo, LOCK_SH);
  ConfigFuentes config{fs::path(plantilla), cerrojo};
  auto escrito =
      escribir_archivo(config.archivo(), configuracion_fontconfig(reinterpret_cast<const char*>(base.get()), alias));
  if (!escrito) return std::unexpected(std::move(escrito.error()));
  return std::optional<ConfigFuentes>(std::move(config));
}

ConfigFuentes::~ConfigFuentes() {
  if (carpeta_.empty()) return;
  std::error_code ec;
  fs::remove_all(carpeta_, ec);
  if (cerrojo_ >= 0) ::close(cerrojo_);
}

}  // namespace mf::framework
