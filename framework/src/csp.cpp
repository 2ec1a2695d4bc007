/*
 * Copies the policy directive by directive, spacing included, and slips the hashes in behind the
 * first script-src.
 */
#include "mf/framework/csp.hpp"

namespace mf::framework {

std::string politica_con_hashes(std::string_view politica, std::span<const std::string_view> hashes) {
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  std::string salida;
  bool hecho = false;
  size_t inicio = 0;
  while (inicio <= politica.size()) {
    size_t fin = politica.find(';', inicio);
    if (fin == std::string_view::npos) fin = politica.size();
    std::string_view directiva = politica.substr(inicio, fin - inicio);
    size_t blancos = directiva.find_first_not_of(' ');
    std::string_view nombre = blancos == std::string_view::npos ? std::string_view{} : directiva.substr(blancos);
    salida += directiva;
    // The trailing space in the prefix keeps script-src-elem from matching.
    if (!hecho && (nombre == "script-src" || nombre.starts_with("script-src "))) {
      salida += extra;
      hecho = true;
    }
    if (fin == politica.size()) break;
    salida += ';';
    inicio = fin + 1;
  }
  // With "default-src 'none'" and one hash H, the result is "default-src 'none'; script-src 'self'
  // H". Without hashes the policy stays as it was.
  if (!hecho && !hashes.empty()) salida += (salida.empty() ? "script-src 'self'" : "; script-src 'self'") + extra;
  return salida;
}

}  // namespace mf::framework
