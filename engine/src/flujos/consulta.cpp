// The status query (mf/engine/flujos/instalador.hpp): what a folder lacks against the depot (the plan),
// and the staged copy of the manifest it downloads for that.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "mf/core/archivo.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/deposito/listado.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/carpeta.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/disco/ruta_segura.hpp"
#include "mf/engine/flujos/binarios.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {
namespace fs = std::filesystem;

std::uint64_t Plan::total_a_bajar() const {
  // Saturating: a depot that announces sizes near 2^64 must not wrap the total below what the run
  // then downloads.
  std::uint64_t total = 0;
  auto sumar = [&total](std::uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; };
  for (const auto& b : bloques) sumar(b.size);
  for (const auto& b : binarios) sumar(b.tam);
  return total;
}

bool Plan::falta_hub() const {
  for (const auto& n : no_publicados)
    if (n == LANZADOR) return true;
  return false;
}

std::vector<std::string> Plan::imprescindibles_no_publicados() const { return imprescindibles(no_publicados); }

Resultado<Plan> Instalador::consultar(bool verificar) const { return consultar(verificar, bajar_staging); }

Resultado<Plan> Instalador::consultar(bool verificar, const BajadaManifest& bajar) const {
  // A folder the install could not even begin in is reported now, not after Install was pressed.
  // Whether this user may write it is asked once it is known that something is to be written.
  if (auto r = revisar_carpeta(carpeta_, false); !r) return std::unexpected(std::move(r.error()));
  if (const auto& f = costuras().leer_carpeta) f("carpeta", carpeta_);
  // No run leaves a pipe, a socket or a device where the marker or the installed copy goes; reading
  // one could wait forever.
  for (const auto& ruta : {ruta_marcador(carpeta_), carpeta_bloques(carpeta_) / MANIFEST})
    if (auto r = revisar_archivo(ruta); !r) return std::unexpected(std::move(r.error()));
  // 3. The marker, before any request. Without one an install always writes (the files, or at least
  // the record), so a folder it could not write is refused before the depot is asked anything.
  const auto marcador = leer_marcador(carpeta_);
  if (!marcador)
    if (auto r = revisar_carpeta(carpeta_); !r) return std::unexpected(std::move(r.error()));

  Plan plan;
  // 1. The depot's manifest, fetched into the staging copy and read from there.
  auto staging = bajar(origen_);
  if (!staging) return std::unexpected(std::move(staging.error()));
  // Read from the copy on disk a window at a time. The files are read for their path check only:
  // nothing of the engine uses them.
  auto manifest = load_manifest_de(staging->copia.descriptor(), staging->carpeta, {.archivos = false});
  if (!manifest) return std::unexpected(std::move(manifest.error()).contexto("parsear el manifest del repo"));
  plan.copia_manifest = std::move(staging->copia);
  plan.manifest = std::move(*manifest);
  plan.version = plan.manifest.version;

  // 2, 4. What the folder holds; nothing from here on fails but the write check at the end.
  // The installed copy is compared block by block as it is read, never held whole.
  plan.instalada = marcador ? std::optional(marcador->version) : std::nullopt;
  if (const auto& f = costuras().leer_carpeta) f("bloques", carpeta_);
  plan.bloques = seleccionar_bloques(carpeta_, plan.manifest, verificar, &plan.copia_manifest, &plan.bloques_dejados);

  // 5-6. The loose game files: a few HEADs at a time, all within one bound; the plan keeps the
  // names' order.
  std::vector<std::string> nombres;
  for (auto& nombre : nombres_a_revisar(origen_)) {
    // Second line of defence behind the listing's filter: a name that would land outside the
    // install folder is never asked for nor written.
    if (ruta_dentro(carpeta_, nombre)) nombres.push_back(std::move(nombre));
  }
  auto remotas = huellas_remotas(origen_, nombres);
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    auto& nombre = nombres[i];
    auto& remota = remotas[i];
    if (!remota) {
      plan.no_publicados.push_back(std::move(nombre));
      continue;
    }
    const Huella* anotada = marcador ? marcador->huella_de(nombre) : nullptr;
    if (hay_que_bajar(carpeta_, nombre, *remota, anotada ? std::optional(*anotada) : std::nullopt)) {
      auto pin = hash_esperado(nombre);
      plan.binarios.push_back(
          {.nombre = std::move(nombre), .etag = std::move(remota->etag), .tam = remota->tam, .pin = std::move(pin)});
    }
  }

  // Nothing to fetch, yet the marker is missing or older than the depot's manifest: a run stopped
  // after storing the installed copy and before writing the marker would otherwise stay
  // unrecorded, and the folder offered an update that never completes. Blocks the cap left out
  // are still to fetch: there is no record to complete then.
  if (plan.bloques.empty() && plan.binarios.empty() && plan.bloques_dejados.empty()) {
    plan.registro_pendiente = !marcador || marcador->version < plan.version;
  }
  // A game another user installed, or one on read-only media, is up to date and plays; only an
  // install that has something to write there needs the folder writable (asked above without a marker).
  if (marcador && plan.hay_que_instalar())
    if (auto r = revisar_carpeta(carpeta_); !r) return std::unexpected(std::move(r.error()));
  return plan;
}

}  // namespace mf
