#include "mf/engine/flujos/staging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "mf/core/temporal.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCarpetaStaging = "mf_install_manifest";

// This user's own folder, not a link: its mode, or nothing when it is not.
std::optional<mode_t> modo_si_es_propia(const fs::path& carpeta) {
  struct stat st {};
  if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return st.st_mode;
}

// This user's own folder, not a link; made private when it is not.
bool carpeta_propia(const fs::path& carpeta) {
  const auto modo = modo_si_es_propia(carpeta);
  return modo && ((*modo & 0077) == 0 || ::chmod(carpeta.c_str(), 0700) == 0);
}

// The staging copy while the download fills it: a fresh file under a name of its own, locked
// until it is renamed to "index.mf" in `carpeta`. `propia`: the folder was made for this query
// alone and goes once the copy is open.
class CopiaEnCurso {
 public:
  static Resultado<CopiaEnCurso> crear(const fs::path& carpeta, bool propia) {
    // A folder of its own is locked while it lives, so that the sweep of another query's leaves it.
    const int cerrojo = propia ? ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (cerrojo >= 0) ::flock(cerrojo, LOCK_SH);
    std::string plantilla = (carpeta / fmt::format("{}.XXXXXX", MANIFEST)).string();
    const int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      std::error_code ec;
      if (propia) fs::remove_all(carpeta, ec);
      if (cerrojo >= 0) ::close(cerrojo);
      return std::unexpected(Fallo::del_sistema(e));
    }
    ::flock(fd, LOCK_EX);
    return CopiaEnCurso(carpeta, plantilla, fd, propia, cerrojo);
  }
  CopiaEnCurso(CopiaEnCurso&& o) noexcept
      : carpeta_(std::move(o.carpeta_)),
        temporal_(std::move(o.temporal_)),
        fd_(std::exchange(o.fd_, -1)),
        propia_(o.propia_),
        cerrojo_(std::exchange(o.cerrojo_, -1)) {}
  CopiaEnCurso& operator=(CopiaEnCurso&&) = delete;
  ~CopiaEnCurso() {
    if (fd_ >= 0) {
      ::unlink(temporal_.c_str());
      ::close(fd_);
      quitar_carpeta_propia();
    }
    if (cerrojo_ >= 0) ::close(cerrojo_);
  }

  int fd() const { return fd_; }

  // Opens the written copy for the plan and renames it into place.
  Resultado<Staging> terminar() && {
    auto copia = CopiaManifest::abrir(temporal_);
    if (copia && ::rename(temporal_.c_str(), (carpeta_ / MANIFEST).c_str()) != 0)
      copia = std::unexpected(Fallo::del_sistema(errno));
    if (!copia) return std::unexpected(std::move(copia.error()));
    ::close(std::exchange(fd_, -1));
    quitar_carpeta_propia();
    return Staging{std::move(*copia), carpeta_};
  }

 private:
  CopiaEnCurso(fs::path carpeta, fs::path temporal, int fd, bool propia, int cerrojo)
      : carpeta_(std::move(carpeta)), temporal_(std::move(temporal)), fd_(fd), propia_(propia), cerrojo_(cerrojo) {}

  void quitar_carpeta_propia() {
    if (!propia_) return;
    std::error_code ec;
    fs::remove_all(carpeta_, ec);
    if (cerrojo_ >= 0) ::close(std::exchange(cerrojo_, -1));
  }

  fs::path carpeta_;
  fs::path temporal_;
  int fd_;
  bool propia_;
  int cerrojo_;  // the folder of its own, locked; -1 without one
};

Resultado<CopiaEnCurso> preparar_copia() {
  const fs::path carpeta = carpeta_staging();
  // The temporary folder itself is the user's or the system's: a missing one is not made here.
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Fallo::del_sistema(errno));
  // Folders of its own that killed queries left beside the staging folder.
  const std::string prefijo = fmt::format("{}-{}.", kCarpetaStaging, ::geteuid());
  quitar_restos(carpeta.parent_path(), prefijo, S_IFDIR);
  if (carpeta_propia(carpeta)) {
    quitar_restos(carpeta, fmt::format("{}.", MANIFEST), S_IFREG);
    return CopiaEnCurso::crear(carpeta, false);
  }
  // Someone else's folder, or a link, holds the place: it is never written into. This query's copy
  // goes into a fresh private folder beside it, emptied once the copy is open (the plan keeps it).
  std::string plantilla = (carpeta.parent_path() / (prefijo + "XXXXXX")).string();
  if (::mkdtemp(plantilla.data()) == nullptr) return std::unexpected(Fallo::del_sistema(errno));
  return CopiaEnCurso::crear(plantilla, true);
}

// The body written into the copy as it arrives, each attempt from the file's start. Without a
// file (it could not be made) the body is only let through.
class CuerpoACopia : public ReceptorCuerpo {
 public:
  explicit CuerpoACopia(int fd) : fd_(fd) {}

  bool empezar() override {
    escritos_ = 0;
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) return fallar();
    return true;
  }

  bool trozo(std::string_view datos) override {
    if (fd_ < 0) return true;
    while (!datos.empty()) {
      const ssize_t n = ::pwrite(fd_, datos.data(), datos.size(), static_cast<off_t>(escritos_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fallar();
      escritos_ += static_cast<std::uint64_t>(n);
      datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::optional<Fallo>& fallo() const { return fallo_; }

 private:
  bool fallar() {
    fallo_ = Fallo::del_sistema(errno);
    return false;
  }

  int fd_;
  std::uint64_t escritos_ = 0;
  std::optional<Fallo> fallo_;
};

}  // namespace

fs::path carpeta_staging() {
  // Not the session's runtime folder: it is RAM-backed and small, and the copy stays there until
  // the next query. A relative TMPDIR would depend on the working folder.
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp == '/') return fs::path(tmp) / kCarpetaStaging;
  return fs::path("/tmp") / fmt::format("{}-{}", kCarpetaStaging, ::geteuid());
}

void quitar_copia_staging() {
  const fs::path carpeta = carpeta_staging();
  if (!modo_si_es_propia(carpeta)) return;
  ::unlink((carpeta / MANIFEST).c_str());
  ::rmdir(carpeta.c_str());
}

Resultado<Staging> bajar_staging(const Origen& origen) {
  // The file first, so that the body goes straight into it; a failure to make it counts only
  // once the download has succeeded, as when the bytes came before the file.
  auto copia = preparar_copia();
  CuerpoACopia cuerpo(copia ? copia->fd() : -1);
  auto bajado = origen.bajar_en(KEY_MANIFEST, cuerpo);
  // A full or missing temporary folder is told as such, not as a bare system error.
  auto en_staging = [](Fallo f) {
    return std::unexpected(
        std::move(f).contexto(fmt::format("guardar la copia del manifest en {}", carpeta_staging().string())));
  };
  if (cuerpo.fallo()) return en_staging(*cuerpo.fallo());
  if (!bajado) return std::unexpected(std::move(bajado.error()).contexto("descargar el manifest del repo"));
  if (!copia) return en_staging(std::move(copia.error()));
  auto staging = std::move(*copia).terminar();
  if (!staging) return en_staging(std::move(staging.error()));
  return staging;
}

}  // namespace mf
