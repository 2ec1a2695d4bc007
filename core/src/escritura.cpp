/*
 * Writes bytes to files, either straight over the target or through a temporary file that is
 * renamed onto it. The replacing path creates the temporary, fills it, syncs and closes it,
 * renames it and then syncs the folder. That order lets someone opening the target name find
 * either the old content or the complete new one. Failed system calls become a Fallo built from
 * errno.
 */
#include "mf/core/escritura.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mf {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { cerrar(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Clearing fd_ makes a second call a no-op, so the destructor does nothing after an explicit
  // close. Callers close explicitly to see the result, which the destructor drops.
  int cerrar() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

}  // namespace

Resultado<void> escribir_todo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Fallo::del_sistema(errno));
    }
    // write may accept fewer bytes than asked, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// A fresh file at a name that is later renamed: whatever is there (a leftover, a planted link) is
// removed, and the create neither follows a link nor opens a file someone slipped in meanwhile.
int crear_nuevo(const std::filesystem::path& ruta) {
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    ::unlink(ruta.c_str());
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Resultado<void> escribir_archivo(const std::filesystem::path& ruta, std::string_view bytes) {
  Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(Fallo::del_sistema(errno));
  if (auto r = escribir_todo(fd.get(), bytes); !r) return r;
  if (fd.cerrar() != 0) return std::unexpected(Fallo::del_sistema(errno));
  return {};
}

Resultado<void> reemplazar_archivo(const std::filesystem::path& ruta, const std::filesystem::path& temporal,
                                   std::string_view bytes) {
  return reemplazar_archivo(ruta, temporal, [bytes](int fd) { return escribir_todo(fd, bytes); });
}

Resultado<void> reemplazar_archivo(const std::filesystem::path& ruta, const std::filesystem::path& temporal,
                                   const std::function<Resultado<void>(int fd)>& escribir) {
  // The error number arrives by value, read before unlink can change errno.
  auto error = [&](int e) {
    ::unlink(temporal.c_str());
    return std::unexpected(Fallo::del_sistema(e));
  };
  {
    Descriptor fd(crear_nuevo(temporal));
    if (fd.get() < 0) return std::unexpected(Fallo::del_sistema(errno));
    if (auto r = escribir(fd.get()); !r) {
      ::unlink(temporal.c_str());
      return r;
    }
    // The data must be on disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return error(errno);
    if (fd.cerrar() != 0) return error(errno);
  }
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) return error(errno);
  // The rename itself reaches the disk with the folder.
  const auto carpeta = ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
  Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace mf
