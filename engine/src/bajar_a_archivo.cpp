// Download of one depot object into a file: part file, digest on the fly, move into place.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "mf/crypt/blake3.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/origen.hpp"
#include "mf/engine/reintento.hpp"

namespace mf {
namespace fs = std::filesystem;

namespace {

// No request limit on a download (a block may be large), but a connection that stops sending must
// not hold its slot forever.
constexpr std::chrono::seconds SIN_DATOS{60};

bool termina_en_exe(const fs::path& p) {
  const std::string n = p.filename().string();
  if (n.size() < 4) return false;
  std::string fin = n.substr(n.size() - 4);
  for (char& c : fin) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return fin == ".exe";
}

int renombrar(const fs::path& de, const fs::path& a) {
  if (const auto& f = costuras().renombrar) return f(de, a);
  return ::rename(de.c_str(), a.c_str()) == 0 ? 0 : errno;
}

int sincronizar(int fd) {
  if (const auto& f = costuras().sincronizar) return f(fd);
  return ::fsync(fd) == 0 ? 0 : errno;
}

// What the system answers when another process holds the target (a running game).
bool en_uso(int e) { return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY; }

// One attempt, from its part path on. Lives in the transfer's callbacks.
class Intento {
 public:
  Intento(std::string key, fs::path destino, std::atomic<std::uint64_t>& contador, std::optional<std::string> digest)
      : key_(std::move(key)),
        destino_(std::move(destino)),
        part_(ruta_part(destino_)),
        contador_(contador),
        digest_(std::move(digest)) {}
  ~Intento() { cerrar(); }
  Intento(const Intento&) = delete;
  Intento& operator=(const Intento&) = delete;

  // The final head: an error status ends the attempt before its body; otherwise the part file
  // is opened for the body.
  bool cabecera(long estado) {
    if (estado >= 400 && estado <= 599) {
      error_ = Fallo(fmt::format("{}: HTTP {}", key_, estado_http(estado)));
      return false;
    }
    return fd_ >= 0 || abrir();
  }

  bool recibir(std::string_view trozo) {
    if (fd_ < 0 && !abrir()) return false;
    if (digest_) hasher_.actualizar(trozo);
    std::string_view resto = trozo;
    while (!resto.empty()) {
      const ssize_t n = ::write(fd_, resto.data(), resto.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ =
            n < 0 ? Fallo::del_sistema(errno) : Fallo(fmt::format("escribir {}: no se escribió nada", part_.string()));
        return false;
      }
      resto.remove_prefix(static_cast<std::size_t>(n));
    }
    contador_.fetch_add(trozo.size());
    cuenta_ += trozo.size();
    return true;
  }

  // Steps after the transfer: flush to disk, check, move. Cleans up on any failure.
  Resultado<void> terminar(const Respuesta& r) {
    auto res = cerrar_y_mover(r);
    if (!res) limpiar();
    return res;
  }

 private:
  Resultado<void> cerrar_y_mover(const Respuesta& r) {
    if (error_) return std::unexpected(*error_);
    if (r.error && !r.cabecera_recibida) return contexto_get(Resultado<void>(std::unexpected(*r.error)), key_);
    if (r.error) return contexto_leer(Resultado<void>(std::unexpected(*r.error)), key_);
    if (r.estado >= 400 && r.estado <= 599) return fallo(fmt::format("{}: HTTP {}", key_, estado_http(r.estado)));
    if (fd_ < 0 && !abrir()) return std::unexpected(*error_);
    // The content reaches the disk before it takes the target's name: after a crash a block of
    // the right length always has the right bytes (the quick selection only checks lengths).
    if (const int e = sincronizar(fd_); e != 0) return std::unexpected(Fallo::del_sistema(e));
    if (cerrar() != 0) return std::unexpected(Fallo::del_sistema(errno));
    if (digest_) {
      const std::string obtenido = hasher_.hex();
      if (obtenido != *digest_) {
        return fallo(fmt::format("{}: BLAKE3 {} no coincide con el pin {}", key_, obtenido, *digest_));
      }
    }
    if (const int e = renombrar(part_, destino_); e != 0) {
      if (en_uso(e)) {
        return fallo(fmt::format(
            "{}: en uso por otro proceso (¿hay una sesión de juego abierta? cerrala e intentá de nuevo)", key_));
      }
      return std::unexpected(Fallo::del_sistema(e));
    }
    return {};
  }

  // A fresh part file: whatever had the name (an earlier run's leftover, even a planted link) goes
  // first, and the new one is created exclusively.
  bool abrir() {
    ::unlink(part_.c_str());
    const mode_t modo = termina_en_exe(destino_) ? 0777 : 0666;  // less the umask
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, modo);
    if (fd_ < 0) {
      error_ = Fallo::del_sistema(errno);
      return false;
    }
    return true;
  }

  int cerrar() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

  void limpiar() {
    contador_.fetch_sub(cuenta_);
    cuenta_ = 0;
    cerrar();
    ::unlink(part_.c_str());  // a part file never created, or locked: ignored
  }

  std::string key_;
  fs::path destino_, part_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  int fd_ = -1;
  crypt::Hasher hasher_;
  std::uint64_t cuenta_ = 0;
  std::optional<Fallo> error_;
};

}  // namespace

fs::path ruta_part(const fs::path& destino) {
  std::string nombre = destino.filename().string();
  const auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0)
    nombre += ".part";
  else
    nombre = nombre.substr(0, punto + 1) + "part";
  return fs::path(destino).replace_filename(nombre);
}

bool dentro_de(const fs::path& carpeta, const fs::path& destino) {
  fs::path base = (carpeta.empty() ? fs::path(".") : carpeta).lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "juego/"
  const fs::path rel = destino.lexically_normal().lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

void Origen::bajar_a_archivo(std::string key, fs::path carpeta, fs::path destino, std::atomic<std::uint64_t>& contador,
                             std::optional<std::string> digest, std::function<void(Resultado<void>)> fin) const {
  struct Datos {
    std::string key;
    fs::path carpeta, destino;
    std::optional<std::string> digest;
  };
  auto datos = std::make_shared<const Datos>(Datos{key, std::move(carpeta), std::move(destino), std::move(digest)});
  // The loop owns the pending callbacks, so they hold it by pointer (no cycle) and the client shared.
  auto intento = [this_base = base_, bucle = bucle_.get(), cliente = cliente_, datos,
                  &contador](std::function<void(Resultado<void>)> listo) {
    // Steps before the part path exists change neither the counter nor any file; they are
    // reported from the loop like every completion.
    auto antes = [bucle, &listo](Fallo f) {
      bucle->despues(Bucle::Reloj::duration::zero(),
                     [listo = std::move(listo), f = std::move(f)] { listo(std::unexpected(f)); });
    };
    if (!key_segura(datos->key)) return antes(error_key_insegura(datos->key));
    const std::string url = fmt::format("{}/{}", this_base, codificar_key(datos->key));
    if (!dentro_de(datos->carpeta, datos->destino)) {
      return antes(Fallo(fmt::format("{}: el destino {} queda fuera de la carpeta de instalación {}", datos->key,
                                     datos->destino.string(), datos->carpeta.string())));
    }
    if (const fs::path padre = datos->destino.parent_path(); !padre.empty()) {
      std::error_code ec;
      fs::create_directories(padre, ec);
      if (ec) return antes(Fallo::del_sistema(ec.value()));
    }
    auto i = std::make_shared<Intento>(datos->key, datos->destino, contador, datos->digest);
    Transferencia t;
    t.url = url;
    t.sin_datos = plazo_escalado(SIN_DATOS);
    t.al_cabecera = [i](const Respuesta& r) { return i->cabecera(r.estado); };
    t.al_recibir = [i](std::string_view trozo) { return i->recibir(trozo); };
    bucle->empezar(*cliente, std::move(t), [i, listo = std::move(listo)](Respuesta r) { listo(i->terminar(r)); });
  };
  con_reintentos<void>(*bucle_, std::move(key), std::move(intento), std::move(fin));
}

Resultado<void> Origen::bajar_a_archivo(std::string_view key, const fs::path& carpeta, const fs::path& destino,
                                        std::atomic<std::uint64_t>& contador,
                                        std::optional<std::string_view> digest) const {
  return esperar<void>(*bucle_, [&](auto fin) {
    bajar_a_archivo(std::string(key), carpeta, destino, contador,
                    digest ? std::optional<std::string>(*digest) : std::nullopt, std::move(fin));
  });
}

}  // namespace mf
