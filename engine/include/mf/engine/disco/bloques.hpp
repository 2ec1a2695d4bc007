#pragma once
// The block store: block files in the install folder's "blocks", the choice of which blocks a run
// must fetch, the optional content check and the cleanup after a run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mf/engine/manifest/copia_manifest.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {

// "00000007.mfb": the seq zero-padded to at least eight digits.
std::string nombre_bloque(std::uint32_t seq);
// install folder + "blocks"
std::filesystem::path carpeta_bloques(const std::filesystem::path& carpeta);

// The installed copy "blocks/index.mf"; none when it cannot be loaded for any reason.
std::optional<Manifest> manifest_instalado(const std::filesystem::path& carpeta);

// Per block of the new manifest, by position: new or changed since the installed one (its seq
// absent there, or its hash text different from that of the installed block of that seq, the last
// one when the installed manifest repeats it); every block without an installed manifest.
std::vector<bool> cambiados(const Manifest& nuevo, const Manifest* instalado);
// The same against the installed copy of an install folder, read without being kept: the
// comparison holds one seq and position per new block, not the installed manifest. An installed
// copy that cannot be loaded counts as none. With `bytes_nuevo` (the bytes the new manifest was
// read from), an installed copy of the same bytes is not read again: it is that manifest.
std::vector<bool> cambiados_desde_instalado(const Manifest& nuevo, const std::filesystem::path& carpeta,
                                            const CopiaManifest* bytes_nuevo = nullptr);

// Seqs of the new manifest whose block is new or changed since the installed one (all without one).
std::vector<std::uint32_t> blocks_to_fetch(const Manifest& nuevo, const Manifest* instalado);

// Copies of the manifest's blocks for the seqs, in list order; unknown seqs are skipped, and a seq
// is taken once even when the list or the manifest repeats it (two downloads of one block would
// share a file).
std::vector<BlockRef> bloques_por_seq(const std::vector<std::uint32_t>& seqs, const Manifest& nuevo);

// The blocks a run fetches, after the MF_MAX_BLOCKS cap (an optional "+", then decimal digits,
// nothing else; any other value sets none). The quick selection (`verificar` off): changed, or its
// file missing, unexaminable or of another length than the block's size, one metadata query per
// block and no content read. The content check (`verificar` on): the file's length and BLAKE3
// digest against the block's. `recortada`, when given, tells whether the cap left out blocks that
// the selection chose.
std::vector<BlockRef> seleccionar_bloques(const std::filesystem::path& carpeta, const Manifest& nuevo,
                                          const Manifest* instalado, bool verificar,
                                          std::vector<std::uint32_t>* dejados = nullptr);
// The same against the folder's installed copy (read only when `verificar` is off; see
// cambiados_desde_instalado for `bytes_nuevo`).
std::vector<BlockRef> seleccionar_bloques(const std::filesystem::path& carpeta, const Manifest& nuevo, bool verificar,
                                          const CopiaManifest* bytes_nuevo = nullptr,
                                          std::vector<std::uint32_t>* dejados = nullptr);

// Removes block files the manifest does not name and every part file; returns how many went.
std::size_t limpiar_bloques(const std::filesystem::path& carpeta, const Manifest& manifest);

}  // namespace mf
