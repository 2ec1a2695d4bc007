#pragma once
// The query's staging copy of the depot's manifest: where it goes, how it is fetched into it, and
// its removal at the program's end.

#include <filesystem>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/manifest/copia_manifest.hpp"

namespace mf {

// "mf_install_manifest" under the user's own temporary folder: TMPDIR when it is an absolute
// path, else "mf_install_manifest-<uid>" under /tmp. Never the session's runtime folder, which is
// RAM-backed and often small.
std::filesystem::path carpeta_staging();
// At the program's end: removes the staging copy and its folder when the folder is this user's
// own. Nothing reads the copy by name (a plan holds its copy open); a folder where another query
// is writing stays.
void quitar_copia_staging();

// The staging copy a query stored, held open, and the folder it was written in.
struct Staging {
  CopiaManifest copia;
  std::filesystem::path carpeta;
};

// Downloads the depot's manifest (with retries) straight into the staging copy, never holding it
// in memory: the folder is private to this user (created 0700) and the copy is written under a
// name of its own, then renamed into place, so concurrent queries never read each other's half;
// copies that killed queries left behind are removed. When a link or someone else's folder holds
// the place, nothing is written there: the copy goes into a fresh folder of the query's own,
// removed once the copy is open; such folders that killed queries left behind are removed too.
// The temporary folder itself is never created. Returns that file held open: the query's own
// copy, whatever later queries store. Failures: the download's under "descargar el manifest del
// repo"; the staging folder's or file's (also a write during the download, which ends it at once)
// under "guardar la copia del manifest en {staging folder}", reported once the download has
// succeeded.
Resultado<Staging> bajar_staging(const Origen& origen);

}  // namespace mf
