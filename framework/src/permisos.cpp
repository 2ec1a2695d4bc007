/*
 * Decides whether a command may run and who runs it. Concesion::compilar checks the label patterns
 * once, and resolver later looks a command up and returns the entries whose origin and label both
 * match. decidir turns that result into a step: reject, pass to the program's dispatcher, or run a
 * framework operation. The denied and allowed keys must be sorted by command, because the lookup
 * is a binary search.
 */
#include "mf/framework/permisos.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace mf::framework {

namespace {

// Shell-style match over bytes; the pattern was checked by `compilar`.
bool coincide_desde(std::string_view p, std::string_view s) {
  // estrella remembers the last star and marca where its match began. On a mismatch the star
  // swallows one more byte and matching resumes behind it: *ab against aab fails at the second a,
  // restarts at j = 1 and succeeds. Earlier stars need no retry.
  size_t i = 0, j = 0, estrella = std::string_view::npos, marca = 0;
  auto clase = [&](size_t& k, char c) {  // p[k] == '['; leaves k after ']'
    size_t f = k + 1;
    bool negada = f < p.size() && (p[f] == '!' || p[f] == '^');
    if (negada) ++f;
    bool dentro = false;
    size_t inicio = f;
    // A ] directly after the bracket or the negation sign is an ordinary member. A hyphen makes a
    // range only between two members, so [a-] holds a and the hyphen.
    while (f < p.size() && (p[f] != ']' || f == inicio)) {
      if (f + 2 < p.size() && p[f + 1] == '-' && p[f + 2] != ']') {
        if (p[f] <= c && c <= p[f + 2]) dentro = true;
        f += 3;
      } else {
        if (p[f] == c) dentro = true;
        ++f;
      }
    }
    k = f + 1;
    return dentro != negada;
  };
  while (j < s.size()) {
    if (i < p.size() && p[i] == '*') {
      estrella = i++;
      marca = j;
      continue;
    }
    if (i < p.size()) {
      if (p[i] == '?') {
        ++i, ++j;
        continue;
      }
      if (p[i] == '[') {
        size_t k = i;
        if (clase(k, s[j])) {
          i = k, ++j;
          continue;
        }
      } else if (p[i] == s[j]) {
        ++i, ++j;
        continue;
      }
    }
    if (estrella == std::string_view::npos) return false;
    i = estrella + 1;
    j = ++marca;
  }
  while (i < p.size() && p[i] == '*') ++i;
  return i == p.size();
}

const ClaveConcesion* buscar_clave(std::span<const ClaveConcesion> claves, std::string_view comando) {
  auto it = std::lower_bound(claves.begin(), claves.end(), comando,
                             [](const ClaveConcesion& c, std::string_view n) { return c.comando < n; });
  // lower_bound stops at the first key not below the command, which may be a different command.
  if (it == claves.end() || it->comando != comando) return nullptr;
  return &*it;
}

}  // namespace

// Refuses only an unclosed bracket. The scan must find the end of a class just as the matcher
// does: [] is unclosed, while []] is a class holding ].
Resultado<PatronEtiqueta> PatronEtiqueta::compilar(std::string_view patron) {
  for (size_t i = 0; i < patron.size(); ++i) {
    if (patron[i] != '[') continue;
    size_t f = i + 1;
    if (f < patron.size() && (patron[f] == '!' || patron[f] == '^')) ++f;
    size_t inicio = f;
    while (f < patron.size() && (patron[f] != ']' || f == inicio)) ++f;
    if (f >= patron.size()) return fallo(fmt::format("patrón de etiqueta sin cerrar: «{}»", patron));
    i = f;
  }
  PatronEtiqueta p;
  p.patron_ = patron;
  return p;
}

bool PatronEtiqueta::coincide(std::string_view etiqueta) const { return coincide_desde(patron_, etiqueta); }

Resultado<Concesion> Concesion::compilar(const ConcesionDatos& datos) {
  Concesion c;
  c.datos_ = datos;
  for (const auto& clave : datos.permitidos) {
    std::vector<Compilada> entradas;
    for (const auto& e : clave.entradas) {
      Compilada comp;
      for (auto p : e.patrones_ventana) {
        auto r = PatronEtiqueta::compilar(p);
        if (!r) return std::unexpected(r.error());
        comp.ventana.push_back(std::move(*r));
      }
      for (auto p : e.patrones_webview) {
        auto r = PatronEtiqueta::compilar(p);
        if (!r) return std::unexpected(r.error());
        comp.webview.push_back(std::move(*r));
      }
      entradas.push_back(std::move(comp));
    }
    // One element is added for each allowed key, even one without entries, because resolver uses
    // the key's index to find its patterns.
    c.patrones_.push_back(std::move(entradas));
  }
  return c;
}

std::vector<const EntradaConcesion*> Concesion::resolver(std::string_view comando, std::string_view ventana,
                                                         std::string_view webview, const OrigenLlamada& origen) const {
  std::vector<const EntradaConcesion*> salida;
  // A denied key wins over an allowed one, whatever the origin or labels of the call.
  if (buscar_clave(datos_.denegados, comando)) return salida;
  const ClaveConcesion* clave = buscar_clave(datos_.permitidos, comando);
  if (!clave) return salida;
  const auto& compiladas = patrones_[static_cast<size_t>(clave - datos_.permitidos.data())];
  for (size_t i = 0; i < clave->entradas.size(); ++i) {
    const auto& e = clave->entradas[i];
    bool origen_vale = e.origen.tipo == TipoOrigen::local
                           ? origen.tipo == TipoOrigen::local
                           : origen.tipo == TipoOrigen::remoto && coincide_desde(e.origen.patron, origen.patron);
    if (!origen_vale) continue;
    const auto& comp = compiladas[i];
    // A match on either label is enough; an entry with no patterns at all matches nothing.
    bool etiqueta_vale =
        std::any_of(comp.webview.begin(), comp.webview.end(), [&](const auto& p) { return p.coincide(webview); }) ||
        std::any_of(comp.ventana.begin(), comp.ventana.end(), [&](const auto& p) { return p.coincide(ventana); });
    // The result points at the grant's own entries, so it must not outlive them.
    if (etiqueta_vale) salida.push_back(&e);
  }
  return salida;
}

Decision decidir(const Concesion& concesion, std::string_view comando, std::string_view ventana,
                 std::string_view webview, const OrigenLlamada& origen) {
  // The program's own commands skip the lookup only for local calls and only while the grant does
  // not check them. A remote call to the same command needs a matching entry.
  if (!comando.starts_with("plugin:") && origen.tipo == TipoOrigen::local && !concesion.revisa_propios())
    return {Paso::propio, {}};
  auto entradas = concesion.resolver(comando, ventana, webview, origen);
  if (entradas.empty()) return {Paso::rechazo, {}};
  // An own command that passed a lookup (only possible when own commands are checked) still goes to
  // the program's dispatcher.
  return {comando.starts_with("plugin:") ? Paso::operacion : Paso::propio, std::move(entradas)};
}

// Takes what follows the first bar: plugin:window|close gives close. Without a bar there is no
// operation name.
std::optional<std::string_view> operacion_de(std::string_view comando) {
  auto barra = comando.find('|');
  if (barra == std::string_view::npos) return std::nullopt;
  return comando.substr(barra + 1);
}

std::string texto_no_permitido(std::string_view comando) {
  return fmt::format("Command {} not allowed by ACL", comando);
}
std::string texto_no_encontrado(std::string_view comando) { return fmt::format("Command {} not found", comando); }

}  // namespace mf::framework
