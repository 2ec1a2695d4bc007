/*
 * Reads whole files through a non-blocking open, then checks the type on the open descriptor
 * rather than on the path, so the file checked is the one read.
 */
#include "mf/core/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mf {

namespace {

// Closes on every return path. Copying one would close the same descriptor twice.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Neither a file nor a folder: a pipe, a socket or a device.
bool especial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

}  // namespace

Fallo no_es_archivo(const std::filesystem::path& ruta) {
  return Fallo("no es un archivo normal").contexto("leer " + ruta.string());
}

Resultado<void> revisar_archivo(const std::filesystem::path& ruta) {
  const Descriptor d{::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat st {};
  if (d.fd >= 0 && ::fstat(d.fd, &st) == 0 && especial(st)) return std::unexpected(no_es_archivo(ruta));
  return {};
}

Resultado<std::string> leer_archivo(const std::filesystem::path& ruta) {
  Descriptor d{::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (d.fd < 0) return std::unexpected(Fallo::del_sistema(errno));
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) return std::unexpected(Fallo::del_sistema(errno));
  // A folder passes this check and fails at the first read with the system's own text.
  if (especial(st)) return std::unexpected(no_es_archivo(ruta));
  std::string datos;
  // The size is only a hint: a file may grow, or report 0 and still have content, so the loop runs
  // until read() returns 0.
  if (st.st_size > 0) datos.reserve(static_cast<std::size_t>(st.st_size));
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
