// Download of one depot object into a file: part file, digest on the fly, move into place.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "mf/crypt/blake3.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/origen.hpp"
#include "mf/engine/reintento.hpp"
#include "mf/engine/ruta_segura.hpp"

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

// Writes one attempt's part file on a thread of its own: hashes and writes the chunks the loop
// hands over (at most LIMITE_COLA bytes wait at a time, so memory stays bounded whatever the
// object's size), then flushes the file to disk, checks the digest and moves it over the target.
// The loop's thread thus only receives, and the four transfers' disk and hashing work runs in
// parallel; a flush that waits for the disk does not hold the other transfers.
class Escritor {
 public:
  static constexpr std::size_t LIMITE_COLA = 1 << 20;

  Escritor(int fd, std::string key, fs::path part, fs::path destino, std::atomic<std::uint64_t>& contador,
           std::optional<std::string> digest, std::function<void()> avisar)
      : avisar_(std::move(avisar)),
        fd_(fd),
        key_(std::move(key)),
        part_(std::move(part)),
        destino_(std::move(destino)),
        contador_(contador),
        digest_(std::move(digest)),
        hilo_([this] { trabajar(); }) {}
  ~Escritor() { abandonar(); }
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Loop thread: queues a copy of a chunk, waiting while the queue is full. False once writing
  // has failed.
  bool poner(std::string_view trozo) {
    std::unique_lock l(m_);
    hay_sitio_.wait(l, [&] { return en_cola_ + trozo.size() <= LIMITE_COLA || cola_.empty() || error_; });
    if (error_) return false;
    std::string b;
    if (!libres_.empty()) {
      b = std::move(libres_.back());
      libres_.pop_back();
    }
    b.assign(trozo);
    en_cola_ += b.size();
    cola_.push_back(std::move(b));
    hay_trabajo_.notify_one();
    return true;
  }

  // The body has ended: flush, check and move once the queue is written.
  void terminar() {
    std::lock_guard l(m_);
    fin_ = true;
    hay_trabajo_.notify_one();
  }
  bool hecho() const { return hecho_.load(); }

  // Stops at once (the transfer failed or the attempt is dropped) and waits for the thread.
  void abandonar() {
    {
      std::lock_guard l(m_);
      parar_ = true;
      hay_trabajo_.notify_one();
    }
    if (hilo_.joinable()) hilo_.join();
  }

  // After the thread has ended: the outcome, a write failure, and the bytes it counted.
  const std::optional<Fallo>& error() const { return error_; }
  std::uint64_t cuenta() const { return cuenta_; }
  int soltar_fd() { return std::exchange(fd_, -1); }

 private:
  void trabajar() {
    while (true) {
      std::string b;
      {
        std::unique_lock l(m_);
        hay_trabajo_.wait(l, [&] { return parar_ || fin_ || !cola_.empty(); });
        if (parar_) return;
        if (cola_.empty()) break;  // fin_
        b = std::move(cola_.front());
        cola_.pop_front();
      }
      std::optional<Fallo> e = escribir(b);
      std::lock_guard l(m_);
      en_cola_ -= b.size();
      if (libres_.size() < 8) libres_.push_back(std::move(b));
      if (e) {
        error_ = std::move(e);
        cola_.clear();
        en_cola_ = 0;
        hay_sitio_.notify_all();
        hecho_ = true;
        avisar_();
        return;
      }
      hay_sitio_.notify_all();
    }
    auto r = cerrar_y_mover();
    std::lock_guard l(m_);
    if (!r) error_ = std::move(r.error());
    hecho_ = true;
    avisar_();
  }

  std::optional<Fallo> escribir(std::string_view trozo) {
    if (digest_) hasher_.actualizar(trozo);
    std::string_view resto = trozo;
    while (!resto.empty()) {
      const ssize_t n = ::write(fd_, resto.data(), resto.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fallo::del_sistema(errno);
      if (n == 0) return Fallo(fmt::format("escribir {}: no se escribió nada", part_.string()));
      resto.remove_prefix(static_cast<std::size_t>(n));
    }
    contador_.fetch_add(trozo.size());
    cuenta_ += trozo.size();
    // Start the disk writes early, so the final flush has little left to wait for.
    if (cuenta_ - empujado_ >= EMPUJE) {
      ::sync_file_range(fd_, static_cast<off_t>(empujado_), static_cast<off_t>(cuenta_ - empujado_),
                        SYNC_FILE_RANGE_WRITE);
      empujado_ = cuenta_;
    }
    return std::nullopt;
  }

  Resultado<void> cerrar_y_mover() {
    // The content reaches the disk before it takes the target's name: after a crash a block of
    // the right length always has the right bytes (the quick selection only checks lengths).
    if (const int e = sincronizar(fd_); e != 0) return std::unexpected(Fallo::del_sistema(e));
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(Fallo::del_sistema(errno));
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

  static constexpr std::uint64_t EMPUJE = 1 << 20;

  std::function<void()> avisar_;  // wakes the loop once `hecho_` is set
  int fd_;
  std::string key_;
  fs::path part_, destino_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  crypt::Hasher hasher_;
  std::uint64_t cuenta_ = 0, empujado_ = 0;  // the thread's own until it ends

  std::mutex m_;
  std::condition_variable hay_trabajo_, hay_sitio_;
  std::deque<std::string> cola_;
  std::vector<std::string> libres_;
  std::size_t en_cola_ = 0;
  bool fin_ = false, parar_ = false;
  std::optional<Fallo> error_;
  std::atomic<bool> hecho_{false};
  std::thread hilo_;  // last: starts once everything else is built
};

// One attempt, from its part path on. Lives in the transfer's callbacks.
class Intento {
 public:
  Intento(Bucle& bucle, std::string key, fs::path destino, std::atomic<std::uint64_t>& contador,
          std::optional<std::string> digest, std::optional<std::uint64_t> tam)
      : bucle_(bucle),
        key_(std::move(key)),
        destino_(std::move(destino)),
        part_(ruta_part(destino_)),
        contador_(contador),
        digest_(std::move(digest)),
        tam_(tam) {}
  ~Intento() {
    if (escritor_) {
      escritor_->abandonar();
      if (const int fd = escritor_->soltar_fd(); fd >= 0) ::close(fd);
    }
  }
  Intento(const Intento&) = delete;
  Intento& operator=(const Intento&) = delete;

  // The final head: an error status ends the attempt before its body; otherwise the part file
  // is opened for the body.
  bool cabecera(const Respuesta& r) {
    if (r.estado >= 400 && r.estado <= 599) {
      error_ = Fallo(fmt::format("{}: HTTP {}", key_, estado_http(r.estado)));
      return false;
    }
    // A body announced with another length than the expected one is refused before it is written.
    if (const auto anunciado = tam_ ? huella_de_cabeceras(r) : std::nullopt; anunciado && anunciado->tam != *tam_) {
      error_ = error_de_largo(anunciado->tam);
      return false;
    }
    return escritor_ || abrir();
  }

  bool recibir(std::string_view trozo) {
    recibidos_ += trozo.size();
    if (tam_ && recibidos_ > *tam_) {
      error_ = Fallo(fmt::format("{}: el repo envía más de los {} bytes esperados", key_, *tam_));
      return false;
    }
    if (!escritor_ && !abrir()) return false;
    return escritor_->poner(trozo);
  }

  // The transfer has ended: once the part file is written, flushed, checked and moved (or the
  // attempt failed and is cleaned up), `listo` gets the outcome from the loop.
  void terminar(const Respuesta& r, std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    std::optional<Fallo> f = error_;
    if (!f && r.error) {
      if (escritor_) escritor_->abandonar();
      if (escritor_ && escritor_->error())
        f = escritor_->error();  // the write failure that aborted the transfer
      else if (!r.cabecera_recibida)
        f = contexto_get(Resultado<void>(std::unexpected(*r.error)), key_).error();
      else
        f = contexto_leer(Resultado<void>(std::unexpected(*r.error)), key_).error();
    }
    if (!f && r.estado >= 400 && r.estado <= 599) f = Fallo(fmt::format("{}: HTTP {}", key_, estado_http(r.estado)));
    if (!f && tam_ && recibidos_ != *tam_) f = error_de_largo(recibidos_);
    if (!f && !escritor_ && !abrir()) f = error_;
    if (f) return acabar(std::unexpected(std::move(*f)), listo);
    escritor_->terminar();
    esperar_escritor(std::move(yo), std::move(listo));
  }

 private:
  // The writer wakes the loop when it has ended; only the finishing transfer waits for that, the
  // others go on.
  void esperar_escritor(std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    if (!escritor_->hecho()) {
      const Escritor* e = escritor_.get();
      bucle_.al_cumplirse([e] { return e->hecho(); },
                          [yo, listo = std::move(listo)]() mutable { yo->esperar_escritor(yo, std::move(listo)); });
      return;
    }
    escritor_->abandonar();  // joins
    if (escritor_->error()) return acabar(std::unexpected(*escritor_->error()), listo);
    acabar({}, listo);
  }

  Fallo error_de_largo(std::uint64_t largo) const {
    return Fallo(fmt::format("{}: el repo envía {} bytes en lugar de los {} esperados", key_, largo, *tam_));
  }

  void acabar(Resultado<void> r, const std::function<void(Resultado<void>)>& listo) {
    if (!r) limpiar();
    listo(std::move(r));
  }

  // A fresh part file: whatever had the name (an earlier run's leftover, even a planted link) goes
  // first, and the new one is created exclusively. Opened on the loop's thread (one quick call).
  bool abrir() {
    ::unlink(part_.c_str());
    const mode_t modo = termina_en_exe(destino_) ? 0777 : 0666;  // less the umask
    const int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, modo);
    if (fd < 0) {
      error_ = Fallo::del_sistema(errno);
      return false;
    }
    try {
      escritor_ =
          std::make_unique<Escritor>(fd, key_, part_, destino_, contador_, digest_, [b = &bucle_] { b->despertar(); });
    } catch (const std::system_error&) {
      // No thread for the writer: the attempt fails like any other and is retried.
      ::close(fd);
      error_ = Fallo("background task failed");
      return false;
    }
    return true;
  }

  void limpiar() {
    if (escritor_) {
      escritor_->abandonar();
      contador_.fetch_sub(escritor_->cuenta());
      if (const int fd = escritor_->soltar_fd(); fd >= 0) ::close(fd);
      escritor_.reset();
    }
    ::unlink(part_.c_str());  // a part file never created, or locked: ignored
  }

  Bucle& bucle_;
  std::string key_;
  fs::path destino_, part_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  std::optional<std::uint64_t> tam_;  // the body's expected length, when known
  std::uint64_t recibidos_ = 0;
  std::optional<Fallo> error_;
  std::unique_ptr<Escritor> escritor_;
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

void Origen::bajar_a_archivo(std::string key, fs::path carpeta, fs::path destino, std::atomic<std::uint64_t>& contador,
                             std::optional<std::string> digest, std::optional<std::uint64_t> tam,
                             std::function<void(Resultado<void>)> fin) const {
  struct Datos {
    std::string key;
    fs::path carpeta, destino;
    std::optional<std::string> digest;
    std::optional<std::uint64_t> tam;
  };
  auto datos =
      std::make_shared<const Datos>(Datos{key, std::move(carpeta), std::move(destino), std::move(digest), tam});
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
    auto i = std::make_shared<Intento>(*bucle, datos->key, datos->destino, contador, datos->digest, datos->tam);
    Transferencia t;
    t.url = url;
    t.sin_datos = plazo_escalado(SIN_DATOS);
    t.al_cabecera = [i](const Respuesta& r) { return i->cabecera(r); };
    t.al_recibir = [i](std::string_view trozo) { return i->recibir(trozo); };
    bucle->empezar(*cliente, std::move(t),
                   [i, listo = std::move(listo)](Respuesta r) mutable { i->terminar(r, i, std::move(listo)); });
  };
  con_reintentos<void>(*bucle_, std::move(key), std::move(intento), std::move(fin));
}

Resultado<void> Origen::bajar_a_archivo(std::string_view key, const fs::path& carpeta, const fs::path& destino,
                                        std::atomic<std::uint64_t>& contador, std::optional<std::string_view> digest,
                                        std::optional<std::uint64_t> tam) const {
  return esperar<void>(*bucle_, [&](auto fin) {
    bajar_a_archivo(std::string(key), carpeta, destino, contador,
                    digest ? std::optional<std::string>(*digest) : std::nullopt, tam, std::move(fin));
  });
}

}  // namespace mf
