// Loading a manifest file (mf/engine/manifest/manifest.hpp): deciphered when needed, read, and every path
// checked before anything uses it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "mf/core/archivo.hpp"
#include "mf/core/formato.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"
#include "mf/engine/manifest/manifest.hpp"

namespace mf {

namespace {

bool tiene_componente_subir(std::string_view ruta) {
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = ruta.find_first_of("/\\", inicio);
    if (ruta.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio) == "..") return true;
    if (fin == std::string_view::npos) return false;
    inicio = fin + 1;
  }
}

bool letra_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path check as the files are read: the first failure is kept, the paths are not.
class RevisarRutas : public ReceptorRutas {
 public:
  void empezar() override { motivo.reset(); }
  void ruta(std::string_view path) override {
    if (!motivo) motivo = motivo_ruta_insegura(path);
  }
  std::optional<std::string> motivo;
};

constexpr std::size_t kVentana = std::size_t{1} << 20;

// The file read a window at a time into one reservation of its size, so that every byte keeps its
// address; each window is deciphered in place when asked. What the reader hands back is returned
// to the system a page at a time (the reservation's pages are private: dropped, they read as
// zeros, never as the file). A read that fails, or a file of another size than it had, ends the
// document early and is kept in `fallo()`, which overrides whatever the reading then says.
class VentanasArchivo : public json::Ventanas {
 public:
  static Resultado<std::unique_ptr<VentanasArchivo>> abrir(int fd, std::size_t ventana) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Fallo::del_sistema(errno));
    const auto tam = static_cast<std::size_t>(st.st_size);
    char* base = nullptr;
    if (tam > 0) {
      void* p = ::mmap(nullptr, tam, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) return std::unexpected(Fallo::del_sistema(errno));
      base = static_cast<char*>(p);
    }
    return std::unique_ptr<VentanasArchivo>(new VentanasArchivo(fd, tam, base, ventana == 0 ? kVentana : ventana));
  }
  ~VentanasArchivo() override {
    if (base_ != nullptr) ::munmap(base_, tam_);
  }
  VentanasArchivo(const VentanasArchivo&) = delete;
  VentanasArchivo& operator=(const VentanasArchivo&) = delete;

  std::string_view disponibles() const override { return {base_, listos_}; }

  bool ampliar() override {
    if (fin_) return false;
    if (listos_ == tam_) {
      // A file that grew since its size was taken is not the document either.
      char extra = 0;
      if (leer(&extra, 1, tam_) != 0 && !fallo_) fallo_ = Fallo("el archivo cambió de tamaño mientras se leía");
      fin_ = true;
      return false;
    }
    const std::size_t n = std::min(ventana_, tam_ - listos_);
    const std::size_t leidos = leer(base_ + listos_, n, listos_);
    if (leidos < n) {
      if (!fallo_) fallo_ = Fallo("el archivo cambió de tamaño mientras se leía");
      fin_ = true;
      return false;
    }
    if (descifrar_) crypt::apply_keystream(crypt::kClaveManifest, listos_, std::span<char>(base_ + listos_, n));
    listos_ += n;
    return true;
  }

  void soltar(std::size_t hasta) override {
    const std::size_t pagina = static_cast<std::size_t>(::getpagesize());
    const std::size_t hasta_pagina = hasta / pagina * pagina;
    if (hasta_pagina <= soltados_) return;
    ::madvise(base_ + soltados_, hasta_pagina - soltados_, MADV_DONTNEED);
    soltados_ = hasta_pagina;
  }

  std::size_t lote() const override { return ventana_; }

  // Back to the first byte, every window given back, for a reading deciphered or not.
  void empezar(bool descifrar) {
    if (base_ != nullptr) ::madvise(base_, tam_, MADV_DONTNEED);
    listos_ = soltados_ = 0;
    fin_ = false;
    descifrar_ = descifrar;
  }

  const std::optional<Fallo>& fallo() const { return fallo_; }

 private:
  VentanasArchivo(int fd, std::size_t tam, char* base, std::size_t ventana)
      : fd_(fd), tam_(tam), base_(base), ventana_(ventana) {}

  // Up to `n` bytes at `desde`; fewer only at the file's end or on a failure (kept).
  std::size_t leer(char* destino, std::size_t n, std::size_t desde) {
    std::size_t hecho = 0;
    while (hecho < n) {
      const ssize_t r = ::pread(fd_, destino + hecho, n - hecho, static_cast<off_t>(desde + hecho));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        if (!fallo_) fallo_ = Fallo::del_sistema(errno);
        break;
      }
      if (r == 0) break;
      hecho += static_cast<std::size_t>(r);
    }
    return hecho;
  }

  int fd_;
  std::size_t tam_;
  char* base_;
  std::size_t ventana_;
  std::size_t listos_ = 0;
  std::size_t soltados_ = 0;
  bool fin_ = false;
  bool descifrar_ = false;
  std::optional<Fallo> fallo_;
};

// The path checks after a reading: the first failure met while reading, else the kept files'.
Resultado<Manifest> revisar_rutas(Manifest manifest, RevisarRutas& revisar, const std::filesystem::path& carpeta) {
  auto motivo = std::move(revisar.motivo);
  for (const auto& f : manifest.files) {
    if (motivo) break;
    motivo = motivo_ruta_insegura(f.path);
  }
  if (motivo)
    return std::unexpected(
        Fallo(std::move(*motivo)).contexto(fmt::format("manifest inseguro en {}", carpeta.string())));
  return manifest;
}

}  // namespace

std::optional<std::string> motivo_ruta_insegura(std::string_view ruta) {
  if (ruta.empty()) return "ruta vacía en el manifest";
  if (ruta[0] == '/' || ruta[0] == '\\')
    return fmt::format("ruta absoluta/UNC no permitida en el manifest: {}", citar(ruta));
  if (ruta.size() >= 2 && ruta[1] == ':' && letra_ascii(ruta[0]))
    return fmt::format("ruta con letra de unidad no permitida en el manifest: {}", citar(ruta));
  if (tiene_componente_subir(ruta)) return fmt::format("componente '..' no permitido en el manifest: {}", citar(ruta));
  return std::nullopt;
}

Resultado<Manifest> load_manifest(const std::filesystem::path& carpeta, OpcionesCarga opciones) {
  const std::filesystem::path ruta = carpeta / MANIFEST;
  // Never waits on the open: a pipe or device in the copy's place is refused below.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Fallo::del_sistema(errno));
  struct Cerrar {
    int fd;
    ~Cerrar() { ::close(fd); }
  } cerrar{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return load_manifest_de(fd, carpeta, opciones);
  // Not a plain file: a folder fails with the system's text, a pipe or device naming the path.
  auto bytes = leer_archivo(ruta);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return load_manifest_de(std::move(*bytes), carpeta, opciones);
}

Resultado<Manifest> load_manifest_de(int fd, const std::filesystem::path& carpeta, OpcionesCarga opciones) {
  auto ventanas = VentanasArchivo::abrir(fd, opciones.ventana);
  if (!ventanas) return std::unexpected(std::move(ventanas.error()));
  VentanasArchivo& v = **ventanas;
  RevisarRutas revisar;
  ReceptorRutas* rutas = opciones.archivos ? nullptr : &revisar;
  // Plain first, as for bytes in memory; a failed read of the file is reported over either reading.
  auto manifest = Manifest::parse(v, opciones.bloques, rutas);
  if (!manifest && !v.fallo()) {
    v.empezar(true);
    manifest = Manifest::parse(v, opciones.bloques, rutas);
  }
  if (v.fallo()) return std::unexpected(*v.fallo());
  if (!manifest) return fallo(manifest.error().texto());
  ventanas->reset();
  return revisar_rutas(std::move(*manifest), revisar, carpeta);
}

Resultado<Manifest> load_manifest_de(std::string bytes, const std::filesystem::path& carpeta, OpcionesCarga opciones) {
  RevisarRutas revisar;
  ReceptorRutas* rutas = opciones.archivos ? nullptr : &revisar;
  // The file carries nothing that tells plain from enciphered: plain first, and only the
  // deciphered reading's error is reported.
  auto manifest = Manifest::parse(bytes, opciones.bloques, rutas);
  if (!manifest) {
    crypt::apply_keystream(crypt::kClaveManifest, 0, std::span<char>(bytes.data(), bytes.size()));
    manifest = Manifest::parse(bytes, opciones.bloques, rutas);
    if (!manifest) return fallo(manifest.error().texto());
  }
  std::string().swap(bytes);
  return revisar_rutas(std::move(*manifest), revisar, carpeta);
}

}  // namespace mf
