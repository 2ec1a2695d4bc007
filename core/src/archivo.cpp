#include "mf/core/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mf {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Resultado<std::string> leer_archivo(const std::filesystem::path& ruta) {
  Descriptor d{::open(ruta.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return std::unexpected(Fallo::del_sistema(errno));
  struct stat st {};
  std::string datos;
  if (::fstat(d.fd, &st) == 0 && st.st_size > 0) datos.reserve(static_cast<std::size_t>(st.st_size));
  char trozo[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(d.fd, trozo, sizeof trozo);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Fallo::del_sistema(errno));
    }
    if (n == 0) break;
    datos.append(trozo, static_cast<std::size_t>(n));
  }
  return datos;
}

}  // namespace mf
