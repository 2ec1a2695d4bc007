/*
 * Loads and stores the install marker, a JSON record holding a version and, for each binary name,
 * a size and an etag. Reading runs from the file's bytes through nested record readers, and a
 * failure at any level ends as an empty optional. Writing serializes the whole marker and replaces
 * the file in one go.
 */
#include "mf/engine/disco/marcador.hpp"

#include <fmt/format.h>

#include <array>

#include "mf/core/archivo.hpp"
#include "mf/core/escritura.hpp"
#include "mf/core/json.hpp"
#include "mf/core/json_escritor.hpp"

namespace mf {
namespace {

json::Res<Huella> leer_huella(json::Lector& l) {
  // The callback's index is the position in this array, so 0 is tam and 1 is etag; the branches
  // below must change together with its order.
  static constexpr std::array<json::Campo, 2> campos{{{"tam", false}, {"etag", true}}};
  Huella h;
  auto r = json::leer_registro(l, "Huella", campos, [&](std::size_t i) -> json::Res<void> {
    if (i == 0) {
      auto v = l.leer_u64();
      if (!v) return std::unexpected(v.error());
      h.tam = *v;
    } else {
      auto v = l.leer_cadena();
      if (!v) return std::unexpected(v.error());
      h.etag = std::move(*v);
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return h;
}

json::Res<Marcador> leer(json::Lector& l) {
  static constexpr std::array<json::Campo, 2> campos{{{"version", false}, {"binarios", true}}};
  Marcador m;
  auto r = json::leer_registro(l, "Marcador", campos, [&](std::size_t i) -> json::Res<void> {
    if (i == 0) {
      auto v = l.leer_u64();
      if (!v) return std::unexpected(v.error());
      m.version = *v;
      return {};
    }
    return json::leer_mapa(l, [&](std::string nombre) -> json::Res<void> {
      auto h = leer_huella(l);
      if (!h) return std::unexpected(h.error());
      m.binarios.insert_or_assign(std::move(nombre), std::move(*h));  // a repeated name keeps the later value
      return {};
    });
  });
  if (!r) return std::unexpected(r.error());
  return m;
}

}  // namespace

// The pointer refers into the marker's own map, so it must not outlive the marker; null means the
// name has no record.
const Huella* Marcador::huella_de(std::string_view nombre) const {
  auto it = binarios.find(nombre);
  return it == binarios.end() ? nullptr : &it->second;
}

// Changes memory only; the file follows when escribir_marcador is called.
void Marcador::anotar(std::string nombre, Huella huella) {
  binarios.insert_or_assign(std::move(nombre), std::move(huella));
}

std::filesystem::path ruta_marcador(const std::filesystem::path& carpeta) { return carpeta / ".mf_install.json"; }

// The parse error is dropped, so a malformed marker looks the same as a missing one to the caller.
std::optional<Marcador> parsear_marcador(std::string_view bytes) {
  auto m = json::leer_documento<Marcador>(bytes, leer);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::optional<Marcador> leer_marcador(const std::filesystem::path& carpeta) {
  auto bytes = leer_archivo(ruta_marcador(carpeta));
  if (!bytes) return std::nullopt;
  return parsear_marcador(*bytes);
}

std::string serializar_marcador(const Marcador& marcador) {
  json::Escritor e(json::Escritor::Forma::bonita);
  e.abrir_objeto().clave("version").u64(marcador.version).clave("binarios").abrir_objeto();
  for (const auto& [nombre, huella] : marcador.binarios) {
    e.clave(nombre).abrir_objeto().clave("tam").u64(huella.tam);
    // An empty etag is left out altogether; on reading, the field then keeps its default.
    if (!huella.etag.empty()) e.clave("etag").cadena(huella.etag);
    e.cerrar_objeto();
  }
  e.cerrar_objeto().cerrar_objeto();
  return std::move(e).texto();
}

Resultado<void> escribir_marcador(const Marcador& marcador, const std::filesystem::path& carpeta) {
  const auto ruta = ruta_marcador(carpeta);
  // The temporary sits in the same folder as the marker, so the final rename stays within one file
  // system.
  auto r = reemplazar_archivo(ruta, carpeta / ".mf_install.json.part", serializar_marcador(marcador));
  if (!r) return std::unexpected(std::move(r.error()).contexto(fmt::format("escribir {}", ruta.string())));
  return {};
}

}  // namespace mf
