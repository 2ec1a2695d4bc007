/*
 * Gives progress reports and notices one JSON shape and emits both as the same event, a notice
 * being marked by the phase "aviso" and its non-null text.
 */
#include "mf/app/avance.hpp"

#include <optional>

#include "mf/core/json_escritor.hpp"

namespace mf::app {

namespace {

std::string avance(std::string_view fase, std::uint64_t bajado, std::uint64_t total, double mbps,
                   std::string_view archivo, std::optional<std::string_view> aviso) {
  json::Escritor e;
  e.abrir_objeto();
  e.clave("fase").cadena(fase);
  e.clave("bajado").u64(bajado);
  e.clave("total").u64(total);
  e.clave("mbps").real(mbps);
  e.clave("archivo").cadena(archivo);
  // Written in both cases, null for a progress report, so every payload has the same six keys.
  e.clave("aviso");
  if (aviso)
    e.cadena(*aviso);
  else
    e.nulo();
  e.cerrar_objeto();
  return std::move(e).texto();
}

}  // namespace

std::string avance_json(const Progreso& p) {
  return avance(nombre_fase(p.fase), p.bajado, p.total, p.mbps, p.archivo, std::nullopt);
}

// A notice carries no progress, hence the zeros and empty file name.
std::string aviso_json(std::string_view texto) { return avance("aviso", 0, 0, 0.0, "", texto); }

void NotificadorPagina::avance(const Progreso& p) { (void)app_.emit("avance", avance_json(p)); }

void NotificadorPagina::aviso(const std::string& texto) { (void)app_.emit("avance", aviso_json(texto)); }

}  // namespace mf::app
