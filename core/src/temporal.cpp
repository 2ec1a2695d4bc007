/*
 * Clears leftovers from a folder: entries named with the prefix plus six more characters, of the
 * given file type, owned by the effective user, old enough and not locked.
 */
#include "mf/core/temporal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace mf {

// Seconds: a younger entry may belong to a program that has not taken its lock yet.
constexpr std::time_t EDAD_DE_UN_RESTO = 60;

void quitar_restos(const std::filesystem::path& carpeta, std::string_view prefijo, mode_t tipo) {
  std::error_code ec;
  const std::time_t ahora = std::time(nullptr);
  for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    if (nombre.size() != prefijo.size() + 6 || !nombre.starts_with(prefijo)) continue;
    // O_NONBLOCK keeps a FIFO from blocking the open; a symbolic link fails under O_NOFOLLOW and
    // is skipped.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool resto = ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == tipo && st.st_uid == ::geteuid() &&
                       ahora - st.st_mtime >= EDAD_DE_UN_RESTO && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    std::error_code ignorado;
    // The lock taken through fd lasts until the close below, so it covers the removal.
    if (resto) std::filesystem::remove_all(it->path(), ignorado);
    ::close(fd);
  }
}

}  // namespace mf
