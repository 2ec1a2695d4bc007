/*
 * Holds a file open by descriptor and gives its bytes back, either as one string or written to
 * another descriptor. The size noted at opening is the reference: both ways out go through the
 * same piecewise reader, which fails once the length differs. An object holding no descriptor
 * yields nothing and succeeds.
 */
#include "mf/engine/copia_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

namespace mf {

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
    // Reading at an explicit offset leaves the descriptor's own position alone, so each pass
    // starts at byte 0 however often the copy is read.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(leidos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Fallo::del_sistema(errno));
    if (n == 0) break;
    leidos += static_cast<std::uint64_t>(n);
    // Leaves before the piece that passes `tam` is handed on: with `tam` 10 and a file grown to
    // 12, `usar` gets nothing and the check below fails.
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
  // Owned from here on, so the error return after a failed fstat closes the descriptor too.
  auto archivo = std::make_shared<const Archivo>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Fallo::del_sistema(errno));
  CopiaManifest c;
  c.fd_ = std::move(archivo);
  c.tam_ = static_cast<std::uint64_t>(st.st_size);
  return c;
}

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

// On failure `destino` keeps the bytes already written.
Resultado<void> CopiaManifest::volcar(int destino) const {
  if (!fd_) return {};
  return recorrer(fd_->fd, tam_, [destino](std::string_view trozo) -> Resultado<void> {
    while (!trozo.empty()) {
      const ssize_t n = ::write(destino, trozo.data(), trozo.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Fallo::del_sistema(errno));
      trozo.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  });
}

}  // namespace mf
