/*
 * Holds a manifest's bytes through an open descriptor and reads them back whole, compares them
 * with a file or writes them to another descriptor. abrir records the descriptor and its size
 * once; the later reads go through recorrer, which walks the content in pieces of up to 64 KiB and
 * fails if the length no longer matches that size. Reads give explicit offsets, so they neither
 * use nor move the descriptor's position. An object without a descriptor reads as empty, equals no
 * file and writes nothing.
 */
#include "mf/engine/manifest/copia_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

namespace mf {

// Sole owner of a descriptor, closed on destruction; a copy would close the same number twice.
struct CopiaManifest::Archivo {
  int fd;
  explicit Archivo(int f) : fd(f) {}
  ~Archivo() { ::close(fd); }
  Archivo(const Archivo&) = delete;
  Archivo& operator=(const Archivo&) = delete;
};

namespace {

// Reads the copy from its start in pieces, handing each to `usar`; a copy that turns out shorter
// or longer than it was when opened is a failure.
Resultado<void> recorrer(int fd, std::uint64_t tam, const std::function<Resultado<void>(std::string_view)>& usar) {
  std::array<char, 1 << 16> buf;
  std::uint64_t leidos = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(leidos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Fallo::del_sistema(errno));
    if (n == 0) break;
    leidos += static_cast<std::uint64_t>(n);
    // Tested before the piece is handed on, so `usar` never receives more than `tam` bytes in
    // total.
    if (leidos > tam) break;
    if (auto r = usar(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
  }
  if (leidos != tam) return fallo("la copia del manifest cambió de tamaño");
  return {};
}

}  // namespace

Resultado<CopiaManifest> CopiaManifest::abrir(const std::filesystem::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Fallo::del_sistema(errno));
  // From here the descriptor has an owner, so the return on a failed fstat closes it.
  auto archivo = std::make_shared<const Archivo>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Fallo::del_sistema(errno));
  CopiaManifest c;
  c.fd_ = std::move(archivo);
  c.tam_ = static_cast<std::uint64_t>(st.st_size);
  return c;
}

int CopiaManifest::descriptor() const { return fd_ ? fd_->fd : -1; }

Resultado<std::string> CopiaManifest::leer() const {
  std::string bytes;
  if (!fd_) return bytes;
  bytes.reserve(static_cast<std::size_t>(tam_));
  auto r = recorrer(fd_->fd, tam_, [&bytes](std::string_view trozo) -> Resultado<void> {
    bytes.append(trozo);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return bytes;
}

Resultado<bool> CopiaManifest::igual_a(const std::filesystem::path& ruta) const {
  if (!fd_) return false;
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the file type is only
  // known after fstat.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Fallo::del_sistema(errno));
  const Archivo otro(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Fallo::del_sistema(errno));
  if (!S_ISREG(st.st_mode)) return false;  // a pipe or a device is never read
  if (static_cast<std::uint64_t>(st.st_size) != tam_) return false;
  std::array<char, 1 << 16> suyo;
  std::uint64_t visto = 0;
  bool igual = true;
  auto r = recorrer(fd_->fd, tam_, [&](std::string_view trozo) -> Resultado<void> {
    std::size_t hecho = 0;
    while (hecho < trozo.size()) {
      // A read may return less than asked: if 4096 bytes of a 65536-byte piece arrive, the next
      // asks for 61440 at visto + 4096.
      const ssize_t n = ::pread(fd, suyo.data(), trozo.size() - hecho, static_cast<off_t>(visto + hecho));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Fallo::del_sistema(errno));
      if (n == 0 || std::memcmp(suyo.data(), trozo.data() + hecho, static_cast<std::size_t>(n)) != 0) {
        igual = false;
        return fallo("distintos");  // ends the walk
      }
      hecho += static_cast<std::size_t>(n);
    }
    visto += trozo.size();
    return {};
  });
  // Tested before `r`, because a difference also ends the walk as a failure and would otherwise be
  // returned as an error.
  if (!igual) return false;
  if (!r) return std::unexpected(std::move(r.error()));
  // A file that grew while it was compared is not these bytes either.
  char extra = 0;
  return ::pread(fd, &extra, 1, static_cast<off_t>(tam_)) == 0;
}

Resultado<void> CopiaManifest::volcar(int destino) const {
  if (!fd_) return {};
  return recorrer(fd_->fd, tam_, [destino](std::string_view trozo) -> Resultado<void> {
    while (!trozo.empty()) {
      // A write may take only part of the piece, so the rest is offered again; bytes written
      // before a failure stay in `destino`.
      const ssize_t n = ::write(destino, trozo.data(), trozo.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Fallo::del_sistema(errno));
      trozo.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  });
}

}  // namespace mf
