/*
 * Turns progress reports and notices into JSON text and emits both to the page under the single
 * event name "avance". They share one formatter, so a notice has the same six keys as a progress
 * report, with zero counts, an empty "archivo" and "fase" set to "aviso".
 */
#include "mf/app/notificador.hpp"

#include <fmt/format.h>

#include "json_salida.hpp"

namespace mf::app {

std::string_view nombre_fase(Fase f) {
  switch (f) {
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

namespace {

std::string avance(std::string_view fase, std::uint64_t bajado, std::uint64_t total, double mbps,
                   std::string_view archivo, const std::optional<std::string>& aviso) {
  // Doubled braces print as single ones. String placeholders have no quotes around them because
  // "aviso" may also be a bare null.
  return fmt::format("{{\"fase\":{},\"bajado\":{},\"total\":{},\"mbps\":{},\"archivo\":{},\"aviso\":{}}}",
                     json::cadena(fase), bajado, total, json::real(mbps), json::cadena(archivo),
                     json::cadena_o_null(aviso));
}

}  // namespace

std::string avance_json(const Progreso& p) {
  return avance(nombre_fase(p.fase), p.bajado, p.total, p.mbps, p.archivo, std::nullopt);
}

std::string aviso_json(std::string_view texto) { return avance("aviso", 0, 0, 0.0, "", std::string(texto)); }

void NotificadorPagina::avance(const Progreso& p) { (void)app_.emit("avance", avance_json(p)); }

void NotificadorPagina::aviso(std::string_view texto) { (void)app_.emit("avance", aviso_json(texto)); }

}  // namespace mf::app
