/*
 * Holds an exclusive flock on the install folder for as long as the object lives, refusing at once
 * when another holder has it.
 */
#include "mf/engine/disco/cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mf {

Resultado<CerrojoCarpeta> CerrojoCarpeta::tomar(const std::filesystem::path& carpeta) {
  // Close-on-exec: the launcher and other programs started later never inherit the lock.
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Not an error: the caller gets an object that holds no lock, as for flock failures other than a
  // lock already held.
  if (fd < 0) return CerrojoCarpeta(-1);
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return fallo(std::string(INSTALACION_EN_CURSO));
  }
  if (r != 0) {
    ::close(fd);
    return CerrojoCarpeta(-1);
  }
  return CerrojoCarpeta(fd);
}

// The source keeps -1, so only the new owner closes the descriptor.
CerrojoCarpeta::CerrojoCarpeta(CerrojoCarpeta&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

CerrojoCarpeta::~CerrojoCarpeta() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace mf
