#pragma once
// The engine's two operations on an install folder: the status query (what an install would
// fetch) and the install flow (fetch it).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/flujos/notificador.hpp"
#include "mf/engine/flujos/staging.hpp"
#include "mf/engine/huella.hpp"
#include "mf/engine/manifest/copia_manifest.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {

struct BinarioPendiente {
  std::string nombre;  // depot key and path relative to the install folder
  std::string etag;
  std::uint64_t tam = 0;
  std::optional<std::string> pin;  // pinned BLAKE3 digest, when the name has one
  friend bool operator==(const BinarioPendiente&, const BinarioPendiente&) = default;
};

struct Plan {
  std::optional<std::uint64_t> instalada;  // the marker's version; none without a readable marker
  std::uint64_t version = 0;               // the depot manifest's version
  Manifest manifest;
  std::vector<BlockRef> bloques;
  // The seqs of blocks the folder lacks that MF_MAX_BLOCKS left out. A run of this plan removes
  // their stale files, so that the installed copy it stores is true and a later run fetches them.
  std::vector<std::uint32_t> bloques_dejados;
  std::vector<BinarioPendiente> binarios;
  std::vector<std::string> no_publicados;
  // The manifest bytes exactly as downloaded, kept on disk: what the install stores as its
  // installed copy, so the copy always describes the blocks this plan fetched.
  CopiaManifest copia_manifest;
  // Nothing to fetch, yet the folder's record is older than this plan: no marker, or a marker of an
  // older version. A run stopped after its downloads leaves this; the install then completes the
  // record: the installed copy and the version, while the fingerprints of files it did not fetch
  // stay as read. Only worked out when nothing is to be fetched: a run that fetches rewrites the
  // record anyway.
  bool registro_pendiente = false;

  // Whether an install has anything to do: something to fetch, or the record to complete.
  bool hay_que_instalar() const { return !bloques.empty() || !binarios.empty() || registro_pendiente; }
  // Bytes of the blocks and binaries to fetch (64-bit sum, held at its largest value rather than wrapping).
  std::uint64_t total_a_bajar() const;
  bool falta_hub() const;
  std::vector<std::string> imprescindibles_no_publicados() const;
};

// How a query fetches the depot's manifest into its staging copy: `bajar_staging`, or that wrapped
// by a caller that lets one download run at a time.
using BajadaManifest = std::function<Resultado<Staging>(const Origen&)>;

class Instalador {
 public:
  Instalador(std::filesystem::path carpeta, Origen origen) : carpeta_(std::move(carpeta)), origen_(std::move(origen)) {}

  const std::filesystem::path& carpeta() const { return carpeta_; }
  const Origen& origen() const { return origen_; }

  // The plan: writes nothing but the staging copy of the manifest. A folder the install could not
  // begin in (revisar_carpeta) fails it first, before any request; so does a pipe, a socket or a
  // device where the marker or the installed copy goes. A folder this user cannot write fails it
  // only when the plan has something to write there: a game another user installed stays up to
  // date for this one. The folder's reads happen outside `bajar`, which fetches the manifest only.
  Resultado<Plan> consultar(bool verificar) const;
  Resultado<Plan> consultar(bool verificar, const BajadaManifest& bajar) const;

  // Brings the folder up to the plan's state: the plan's binaries one after another, then its
  // blocks four at a time while the ticker reports, the installed copy of the manifest (the
  // plan's own bytes; not when the cap left blocks out), the block cleanup, the marker and "done". Fails afterwards
  // when needed files are not published or binaries could not be replaced. Blocks the calling thread; the notificador
  // is called from it and from the ticker's thread, never from both at once.
  Resultado<void> instalar(const Plan& plan, std::shared_ptr<Notificador> notificador) const;

 private:
  std::filesystem::path carpeta_;
  Origen origen_;
};

// Stores manifest bytes as the installed copy "blocks/index.mf" of an install folder (the block
// folder is created when missing). The copy is replaced whole: it holds either the old bytes or
// the new ones. The failure is the system's error under "guardar la copia instalada del manifest
// en {the copy's path}".
Resultado<void> guardar_manifest_instalado(const std::filesystem::path& carpeta, std::string_view bytes);
Resultado<void> guardar_manifest_instalado(const std::filesystem::path& carpeta, const CopiaManifest& copia);
// The same with the depot's current manifest, fetched with retries (the fetch's failure unchanged).
Resultado<void> guardar_manifest_instalado(const Origen& origen, const std::filesystem::path& carpeta);

}  // namespace mf
