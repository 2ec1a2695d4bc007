#include "mf/core/temporal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace mf {

std::optional<std::filesystem::path> carpeta_temporal_propia() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return std::filesystem::path(tmp);
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg != nullptr && *xdg == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
    return std::filesystem::path(xdg);
  return std::nullopt;
}

}  // namespace mf
