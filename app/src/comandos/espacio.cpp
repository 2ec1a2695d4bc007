// "espacio": free space for a folder that may not exist yet, taken from its nearest existing ancestor
// (where the folder would be created).
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "mf/app/comandos.hpp"

namespace mf::app::comandos {

Espacio espacio(const std::string& dir) {
  std::filesystem::path p(dir);
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      struct statvfs v {};
      if (::statvfs(p.c_str(), &v) != 0) return {0, false};
      // Blocks available to an unprivileged caller, not the root reserve.
      std::uint64_t libre = 0;
      if (__builtin_mul_overflow(static_cast<std::uint64_t>(v.f_bavail), static_cast<std::uint64_t>(v.f_frsize),
                                 &libre))
        libre = UINT64_MAX;
      return {libre, true};
    }
    std::filesystem::path padre = p.parent_path();
    if (p.empty() || padre == p) return {0, false};  // the empty path or a root: nothing left to try
    p = std::move(padre);
  }
}

}  // namespace mf::app::comandos
