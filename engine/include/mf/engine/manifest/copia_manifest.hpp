#pragma once
// A plan's own copy of the manifest bytes it was made from, kept on disk rather than in memory:
// the staging file that its query wrote, held open. A later query renames its own copy over the
// staging name; this one keeps its bytes, since nothing ever writes into a staging file once it
// has been renamed into place. Copies of a CopiaManifest share the open file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mf/core/fallo.hpp"

namespace mf {

class CopiaManifest {
 public:
  CopiaManifest() = default;  // no copy: the install then fetches the depot's manifest again

  // Opens `ruta` for reading; the copy holds the bytes the file has now.
  static Resultado<CopiaManifest> abrir(const std::filesystem::path& ruta);

  explicit operator bool() const { return fd_ != nullptr; }
  std::uint64_t tam() const { return tam_; }
  // The open file, for reading with pread (its offset is never relied on); -1 without a copy.
  int descriptor() const;

  // The whole bytes.
  Resultado<std::string> leer() const;
  // Writes the bytes to the open file `destino`, in pieces.
  Resultado<void> volcar(int destino) const;
  // True when the file `ruta` holds exactly these bytes; compared in pieces.
  Resultado<bool> igual_a(const std::filesystem::path& ruta) const;

 private:
  struct Archivo;
  std::shared_ptr<const Archivo> fd_;
  std::uint64_t tam_ = 0;
};

}  // namespace mf
