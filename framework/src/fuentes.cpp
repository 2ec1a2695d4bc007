#include "mf/framework/fuentes.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>

#include "mf/core/texto.hpp"

namespace mf::framework {

namespace {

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

// The text with each comment blanked out, byte for byte, so that places in it are places in `css`.
// An unclosed comment runs to the end.
std::string sin_comentarios(std::string_view css) {
  std::string fuera(css);
  for (std::size_t i = 0; i < fuera.size();) {
    if (fuera.compare(i, 2, "/*") != 0) {
      ++i;
      continue;
    }
    const auto fin = fuera.find("*/", i + 2);
    const auto hasta = fin == std::string::npos ? fuera.size() : fin + 2;
    std::fill(fuera.begin() + static_cast<std::ptrdiff_t>(i), fuera.begin() + static_cast<std::ptrdiff_t>(hasta), ' ');
    i = hasta;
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

// A declaration value that is a family list: its names, and each name as written.
struct Lista {
  ListaFamilias nombres;
  std::vector<std::string_view> escritos;
  bool importante = false;
};

std::optional<Lista> lista_de(std::string_view valor) {
  Lista lista;
  valor = recortar(valor);
  if (valor.ends_with("!important")) {
    valor = recortar(valor.substr(0, valor.size() - 10));
    lista.importante = true;
  }
  for (std::size_t inicio = 0;;) {
    const auto coma = valor.find(',', inicio);
    const auto escrito = valor.substr(inicio, coma == std::string_view::npos ? coma : coma - inicio);
    auto nombre = nombre_de_familia(escrito);
    if (!nombre) return std::nullopt;
    lista.nombres.push_back(std::move(*nombre));
    lista.escritos.push_back(recortar(escrito));
    if (coma == std::string_view::npos) break;
    inicio = coma + 1;
  }
  if (lista.nombres.size() < 2 || !generica(lista.nombres.back())) return std::nullopt;
  return lista;
}

// Each declaration of the text (comments blanked) whose value is a family list, with the place of
// that value.
template <class F>
void por_cada_lista(std::string_view texto, F&& hacer) {
  for (std::size_t inicio = 0; inicio < texto.size();) {
    auto fin = texto.find_first_of(";{}", inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    const auto declaracion = texto.substr(inicio, fin - inicio);
    const auto dos_puntos = declaracion.find(':');
    if (dos_puntos != std::string_view::npos)
      if (auto lista = lista_de(declaracion.substr(dos_puntos + 1))) hacer(*lista, inicio + dos_puntos + 1, fin);
    inicio = fin + 1;
  }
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

}  // namespace

std::vector<ListaFamilias> listas_de_familias(std::string_view css) {
  std::vector<ListaFamilias> listas;
  const std::string texto = sin_comentarios(css);
  por_cada_lista(texto, [&](Lista& lista, std::size_t, std::size_t) {
    if (std::find(listas.begin(), listas.end(), lista.nombres) == listas.end())
      listas.push_back(std::move(lista.nombres));
  });
  return listas;
}

std::vector<std::string> familias_rechazadas(std::span<const ListaFamilias> listas, const Resolutor& resolver) {
  std::vector<std::string> rechazadas;
  std::map<std::string, Resolucion> vistos;
  for (const auto& lista : listas)
    for (const auto& nombre : lista) {
      if (generica(nombre) || vistos.contains(nombre)) continue;
      const auto& r = vistos.emplace(nombre, resolver(nombre)).first->second;
      // A name fontconfig found nothing for is left alone: the web view's answer is not known.
      if (!r.aceptada && !r.familia.empty()) rechazadas.push_back(nombre);
    }
  return rechazadas;
}

std::string sin_familias(std::string_view css, std::span<const std::string> rechazadas) {
  const std::string texto = sin_comentarios(css);
  std::string fuera;
  std::size_t copiado = 0;
  por_cada_lista(texto, [&](const Lista& lista, std::size_t desde, std::size_t hasta) {
    std::string valor;
    bool quitado = false;
    for (std::size_t i = 0; i < lista.nombres.size(); ++i) {
      if (std::find(rechazadas.begin(), rechazadas.end(), lista.nombres[i]) != rechazadas.end()) {
        quitado = true;
        continue;
      }
      valor += valor.empty() ? " " : ", ";
      valor += lista.escritos[i];
    }
    if (!quitado) return;  // a list without refused names stays as written, comments and all
    if (lista.importante) valor += " !important";
    fuera.append(css.substr(copiado, desde - copiado));
    fuera += valor;
    copiado = hasta;
  });
  fuera.append(css.substr(copiado));
  return fuera;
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

std::vector<std::string> hojas_para_esta_maquina(std::span<const std::string> hojas, const Resolutor& resolver) {
  std::vector<ListaFamilias> listas;
  for (const auto& hoja : hojas)
    for (auto& l : listas_de_familias(hoja))
      if (std::find(listas.begin(), listas.end(), l) == listas.end()) listas.push_back(std::move(l));
  const auto rechazadas = familias_rechazadas(listas, resolver);
  std::vector<std::string> fuera;
  for (const auto& hoja : hojas) fuera.push_back(rechazadas.empty() ? hoja : sin_familias(hoja, rechazadas));
  return fuera;
}

}  // namespace mf::framework
