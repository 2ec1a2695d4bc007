/*
 * Turns a null-terminated list of locale names, in order, into language tags without duplicates; a
 * null list gives an empty result.
 */
#include "mf/framework/idiomas.hpp"

#include <algorithm>
#include <string_view>

namespace mf::framework {

std::vector<std::string> etiquetas_idioma(const char* const* nombres) {
  std::vector<std::string> etiquetas;
  for (; nombres && *nombres; ++nombres) {
    std::string_view nombre(*nombres);
    // es_ES.UTF-8 is cut to es_ES here and becomes es-ES below, so names that differ only in
    // encoding or modifier collapse into one tag.
    nombre = nombre.substr(0, nombre.find_first_of(".@"));
    if (nombre.empty() || nombre == "C" || nombre == "POSIX") continue;
    std::string etiqueta(nombre);
    std::ranges::replace(etiqueta, '_', '-');
    // Anything but letters, digits and hyphens is no language tag.
    bool valida = std::ranges::all_of(etiqueta, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (valida && etiqueta.front() != '-' && std::ranges::find(etiquetas, etiqueta) == etiquetas.end())
      etiquetas.push_back(std::move(etiqueta));
  }
  return etiquetas;
}

}  // namespace mf::framework
