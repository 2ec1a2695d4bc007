#pragma once
// The depot's manifest: its three records, the reader that turns bytes into them, and the one way
// the engine loads a manifest file (plain or enciphered, with its paths checked).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/core/json.hpp"
#include "mf/engine/manifest/texto_hash.hpp"

namespace mf {

// The manifest's file name: in the depot's "blocks/" folder, in the install folder's, and in the
// query's staging folder.
inline constexpr std::string_view MANIFEST = "index.mf";
// Its key in the depot.
inline constexpr std::string_view KEY_MANIFEST = "blocks/index.mf";

// Records read in object form (keys in any order, unknown keys skipped, every field required) or
// array form (the values in field order); the forms may be mixed at any level.

struct FileEntry {
  std::string path;  // relative; components separated by "/" or "\"
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  TextoHash hash;

  static constexpr std::string_view expecting = "struct FileEntry";
  static json::Res<FileEntry> deserialize(json::Lector& l);
  static json::Res<std::vector<FileEntry>> read_list(json::Lector& l);
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct BlockRef {
  std::uint32_t seq = 0;  // names the block's file and its depot key
  std::uint32_t size = 0;
  TextoHash hash;  // BLAKE3 of the block's bytes, lower-case hex

  static constexpr std::string_view expecting = "struct BlockRef";
  static json::Res<BlockRef> deserialize(json::Lector& l);
  static json::Res<std::vector<BlockRef>> read_list(json::Lector& l);
  friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

// Takes a manifest's blocks as they are read, in place of its `blocks` list, for a reader that
// needs only part of what they hold. A reading that fails may already have passed some blocks;
// each reading starts with `empezar`.
class ReceptorBloques {
 public:
  virtual ~ReceptorBloques() = default;
  virtual void empezar() = 0;
  virtual void bloque(BlockRef&& b) = 0;
};

// The same for the paths of the manifest's files, in place of its `files` list: every file entry
// is still read and checked whole, but nothing of it is kept.
class ReceptorRutas {
 public:
  virtual ~ReceptorRutas() = default;
  virtual void empezar() = 0;
  virtual void ruta(std::string_view path) = 0;
};

struct Manifest {
  std::uint64_t version = 0;
  std::uint64_t block_size = 0;
  std::uint64_t total_size = 0;
  std::vector<FileEntry> files;
  std::vector<BlockRef> blocks;

  static constexpr std::string_view expecting = "struct Manifest";
  // Reads the whole buffer as one Manifest, in one pass; only blanks may follow it.
  static json::Res<Manifest> parse(std::string_view bytes);
  static json::Res<Manifest> deserialize(json::Lector& l);
  // The same, with the blocks handed to `bloques` and the files' paths to `rutas` (when given; the
  // corresponding list is then left empty); the texts of failures are the same.
  static json::Res<Manifest> parse(std::string_view bytes, ReceptorBloques* bloques, ReceptorRutas* rutas);
  // The same over a document given a window at a time: the same results and texts.
  static json::Res<Manifest> parse(json::Ventanas& ventanas, ReceptorBloques* bloques, ReceptorRutas* rutas);
  static json::Res<Manifest> deserialize(json::Lector& l, ReceptorBloques* bloques, ReceptorRutas* rutas);
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// What a load keeps besides the scalars. The engine looks at the files only for their path check.
struct OpcionesCarga {
  bool archivos = true;                // false: each file is read and its path checked, `files` stays empty
  ReceptorBloques* bloques = nullptr;  // set: the blocks go to it (only a successful load counts), `blocks` stays empty
  std::size_t ventana = 0;             // bytes of the file read at a time; 0: 1 MiB (other sizes are for tests)
};

// Loads "index.mf" from `carpeta`: read as plain JSON, else deciphered with the manifest key and
// read again (only that second error is reported). Then every file path must be non-empty,
// relative, without a drive letter and without a ".." component; the first path that fails ends
// the load, wrapped in "manifest inseguro en {carpeta}".
// The file is read a window at a time, each deciphered in place when needed, and the windows the
// reader has left behind are given back to the system: the memory of a load is a few windows
// beside what it keeps, whatever the file's size. A file that changes size while it is read fails.
Resultado<Manifest> load_manifest(const std::filesystem::path& carpeta, OpcionesCarga opciones = {});
// The same over `carpeta`'s "index.mf" already open as `fd` (read from its start, with pread).
Resultado<Manifest> load_manifest_de(int fd, const std::filesystem::path& carpeta, OpcionesCarga opciones = {});
// The same over bytes already read from `carpeta`'s "index.mf" (deciphered in place, released
// before the return).
Resultado<Manifest> load_manifest_de(std::string bytes, const std::filesystem::path& carpeta,
                                     OpcionesCarga opciones = {});

// The path check alone: the root message of the first failed check, or nothing when the path passes.
std::optional<std::string> motivo_ruta_insegura(std::string_view ruta);

}  // namespace mf
