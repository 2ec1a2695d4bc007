// Download of one depot object into a file: part file, digest on the fly, move into place.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "mf/crypt/blake3.hpp"
#include "mf/engine/costuras.hpp"
#include "mf/engine/cupos.hpp"
#include "mf/engine/origen.hpp"
#include "mf/engine/reintento.hpp"
#include "mf/engine/ruta_segura.hpp"
#include "mf/engine/taller.hpp"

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

// What the system answers when another process holds the target (a running game).
bool en_uso(int e) { return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY; }

// One attempt's part file, created and written by the origin's writer threads: the chunks that the
// loop hands over are hashed and written in order (at most LIMITE_COLA bytes wait at a time, so
// memory stays bounded whatever the object's size; a full queue pauses the transfer instead of
// holding the loop). Once the body is written, the file waits for the shared flush of its file
// system, then the flush thread checks its digest and moves it over the target. The loop's thread
// thus only receives; no thread is started per file.
class Escritor : public std::enable_shared_from_this<Escritor> {
 public:
  static constexpr std::size_t LIMITE_COLA = 1 << 20;
  enum class Puesto { si, lleno, error };

  // The part file is created by the first writer thread that takes the file, with `modo`.
  Escritor(Taller& taller, mode_t modo, std::string key, fs::path part, fs::path destino,
           std::atomic<std::uint64_t>& contador, std::optional<std::string> digest, std::function<void()> avisar)
      : taller_(taller),
        avisar_(std::move(avisar)),
        modo_(modo),
        key_(std::move(key)),
        part_(std::move(part)),
        destino_(std::move(destino)),
        contador_(contador),
        digest_(std::move(digest)) {}
  ~Escritor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Loop thread: queues a copy of a chunk. `lleno` when the queue has no room: the writer wakes the
  // loop once it has (`hay_sitio`).
  Puesto poner(std::string_view trozo) {
    std::lock_guard l(m_);
    if (error_) return Puesto::error;
    if (en_cola_ > 0 && en_cola_ + trozo.size() > LIMITE_COLA) {
      esperando_sitio_ = true;
      return Puesto::lleno;
    }
    std::string b;
    if (!libres_.empty()) {
      b = std::move(libres_.back());
      libres_.pop_back();
    }
    b.assign(trozo);
    en_cola_ += b.size();
    cola_.push_back(std::move(b));
    return programar() ? Puesto::si : Puesto::error;
  }
  bool hay_sitio() const {
    std::lock_guard l(m_);
    return !esperando_sitio_ || error_;
  }

  // The body has ended: the rest of the queue is written and the digest worked out.
  bool terminar() {
    std::lock_guard l(m_);
    fin_ = true;
    return programar();
  }
  bool escrito() const { return escrito_.load(); }

  // Hands the written file to the closing stage; `t.cierres_en_curso` drops when it has closed.
  // The file waits for the next group flush of its file system, then is closed and moved by the
  // flush thread; a flush seam (tests, the benchmark without flushes) runs on the closing threads,
  // a file at a time.
  bool cerrar(TalleresDescarga& t) {
    auto yo = shared_from_this();
    if (const auto& f = costuras().sincronizar)
      return t.cierres.encargar([yo, &t, f] { yo->cerrar_ya(t, [&] { return f(yo->fd_); }); });
    return t.flush.pedir(fd_, [yo, &t](int error) { yo->cerrar_ya(t, [error] { return error; }); });
  }
  bool cerrado() const { return cerrado_.load(); }

  // Stops at once (the attempt failed or is dropped): waits while a thread is working on it, and
  // no thread starts on it afterwards.
  void abandonar() {
    std::unique_lock l(m_);
    parar_ = true;
    libre_.wait(l, [&] { return !ocupado_; });
  }

  // Once written or closed, or abandoned: the outcome, the bytes counted, the descriptor.
  std::optional<Fallo> error() const {
    std::lock_guard l(m_);
    return error_;
  }
  std::uint64_t cuenta() const {
    std::lock_guard l(m_);
    return cuenta_;
  }
  int soltar_fd() {
    std::lock_guard l(m_);
    return std::exchange(fd_, -1);
  }

 private:
  // m_ held. Makes sure a writer thread will take the queue.
  bool programar() {
    if (programado_) return true;
    programado_ = true;
    auto yo = shared_from_this();
    if (!taller_.encargar([yo] { yo->drenar(); })) {
      programado_ = false;
      error_ = Fallo("background task failed");
      return false;
    }
    return true;
  }

  // Writer thread: writes the queue until it is empty. One thread at a time: `programado_` stays
  // set until this one has found the queue empty, so chunks are hashed and written in order.
  void drenar() {
    std::unique_lock l(m_);
    if (parar_) {
      programado_ = false;
      return;
    }
    ocupado_ = true;
    bool avisar = false;
    if (!abierto_) {
      l.unlock();
      const int fd = crear_part();
      l.lock();
      abierto_ = true;
      if (fd < 0) {
        fallar(Fallo::del_sistema(errno));
        avisar = true;
      } else {
        fd_ = fd;
      }
    }
    while (!parar_ && !error_) {
      if (cola_.empty()) {
        if (fin_ && !escrito_) {
          if (digest_) obtenido_ = hasher_.hex();
          libres_.clear();  // many written files may wait in the closing stage: no buffers kept
          escrito_ = true;
          avisar = true;
        }
        break;
      }
      std::string b = std::move(cola_.front());
      cola_.pop_front();
      l.unlock();
      std::optional<Fallo> e = escribir(b);
      l.lock();
      en_cola_ -= b.size();
      if (libres_.size() < 8) libres_.push_back(std::move(b));
      if (e) {
        fallar(std::move(*e));
        avisar = true;
        break;
      }
      // Half the queue free again: the paused transfer may go on.
      if (esperando_sitio_ && en_cola_ <= LIMITE_COLA / 2) {
        esperando_sitio_ = false;
        avisar = true;
      }
    }
    programado_ = false;
    // Still busy while waking the loop: once `ocupado_` drops, the attempt (and the loop) may go.
    if (avisar) avisar_();
    ocupado_ = false;
    libre_.notify_all();
  }

  // A fresh part file: whatever had the name (an earlier run's leftover, even a planted link) goes
  // first, and the new one is created exclusively. Here rather than on the loop's thread: with
  // small blocks the file system's lookups would take a good part of that thread's time.
  int crear_part() const {
    ::unlink(part_.c_str());
    return ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, modo_);
  }

  // m_ held: the file fails; what waits is dropped.
  void fallar(Fallo f) {
    error_ = std::move(f);
    cola_.clear();
    en_cola_ = 0;
    escrito_ = true;
  }

  // Closing or flush thread: `flush` gives the outcome of the flush that covers the file.
  void cerrar_ya(TalleresDescarga& t, const std::function<int()>& flush) {
    std::unique_lock l(m_);
    if (!parar_) {
      ocupado_ = true;
      l.unlock();
      auto r = cerrar_y_mover(flush());
      l.lock();
      if (!r) error_ = std::move(r.error());
      cerrado_ = true;
      t.cierres_en_curso.fetch_sub(1);
      avisar_();
      ocupado_ = false;
      libre_.notify_all();
      return;
    }
    t.cierres_en_curso.fetch_sub(1);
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
    {
      std::lock_guard l(m_);
      cuenta_ += trozo.size();
    }
    // Start the disk writes early, so the final flush has little left to wait for.
    if (escritos_ - empujado_ + trozo.size() >= EMPUJE) {
      escritos_ += trozo.size();
      ::sync_file_range(fd_, static_cast<off_t>(empujado_), static_cast<off_t>(escritos_ - empujado_),
                        SYNC_FILE_RANGE_WRITE);
      empujado_ = escritos_;
    } else {
      escritos_ += trozo.size();
    }
    return std::nullopt;
  }

  // The content reached the disk before the file takes the target's name: after a crash a block of
  // the right length always has the right bytes (the quick selection only checks lengths).
  Resultado<void> cerrar_y_mover(int error_flush) {
    if (error_flush != 0) return std::unexpected(Fallo::del_sistema(error_flush));
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(Fallo::del_sistema(errno));
    if (digest_ && obtenido_ != *digest_) {
      return fallo(fmt::format("{}: BLAKE3 {} no coincide con el pin {}", key_, obtenido_, *digest_));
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

  Taller& taller_;
  std::function<void()> avisar_;  // wakes the loop
  const mode_t modo_;
  int fd_ = -1;
  std::string key_;
  fs::path part_, destino_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  // Of the one thread at work on it (`ocupado_`); read by the closing after `escrito_`.
  crypt::Hasher hasher_;
  std::string obtenido_;
  std::uint64_t escritos_ = 0, empujado_ = 0;

  mutable std::mutex m_;
  std::condition_variable libre_;
  std::deque<std::string> cola_;
  std::vector<std::string> libres_;
  std::size_t en_cola_ = 0;
  std::uint64_t cuenta_ = 0;
  bool fin_ = false, parar_ = false, programado_ = false, ocupado_ = false, esperando_sitio_ = false, abierto_ = false;
  std::optional<Fallo> error_;
  std::atomic<bool> escrito_{false}, cerrado_{false};
};

// One attempt, from its part path on. Lives in the transfer's and the loop's callbacks.
class Intento {
 public:
  Intento(Bucle& bucle, std::shared_ptr<TalleresDescarga> talleres, std::string key, fs::path destino,
          std::atomic<std::uint64_t>& contador, std::optional<std::string> digest, std::optional<std::uint64_t> tam,
          std::function<void()> al_entregar)
      : bucle_(bucle),
        talleres_(std::move(talleres)),
        key_(std::move(key)),
        destino_(std::move(destino)),
        part_(ruta_part(destino_)),
        contador_(contador),
        digest_(std::move(digest)),
        tam_(tam),
        al_entregar_(std::move(al_entregar)) {}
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

  Recibo recibir(std::string_view trozo) {
    // A chunk that pauses comes again: it is counted when taken.
    if (tam_ && recibidos_ + trozo.size() > *tam_) {
      error_ = Fallo(fmt::format("{}: el repo envía más de los {} bytes esperados", key_, *tam_));
      return Recibo::abortar;
    }
    if (!escritor_ && !abrir()) return Recibo::abortar;
    switch (escritor_->poner(trozo)) {
      case Escritor::Puesto::si:
        recibidos_ += trozo.size();
        return Recibo::tomado;
      case Escritor::Puesto::lleno:
        return Recibo::pausar;
      case Escritor::Puesto::error:
        break;
    }
    return Recibo::abortar;
  }
  bool reanudable() const { return !escritor_ || escritor_->hay_sitio(); }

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
    if (!f && !escritor_->terminar()) f = escritor_->error();
    if (f) return acabar(std::unexpected(std::move(*f)), listo);
    tras_escribir(std::move(yo), std::move(listo));
  }

 private:
  // The writer wakes the loop when the body is written; then the file goes to the closing stage,
  // once it has room. Only this attempt waits; the other transfers go on.
  void tras_escribir(std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    if (!escritor_->escrito()) {
      const Escritor* e = escritor_.get();
      bucle_.al_cumplirse([e] { return e->escrito(); },
                          [yo, listo = std::move(listo)]() mutable { yo->tras_escribir(yo, std::move(listo)); });
      return;
    }
    if (auto e = escritor_->error()) return acabar(std::unexpected(std::move(*e)), listo);
    auto& en_curso = talleres_->cierres_en_curso;
    if (en_curso.load() >= TalleresDescarga::CIERRES) {
      // The stage is full: this transfer keeps its slot until it can hand over.
      bucle_.al_cumplirse([&en_curso] { return en_curso.load() < TalleresDescarga::CIERRES; },
                          [yo, listo = std::move(listo)]() mutable { yo->tras_escribir(yo, std::move(listo)); });
      return;
    }
    en_curso.fetch_add(1);
    if (!escritor_->cerrar(*talleres_)) {
      en_curso.fetch_sub(1);
      return acabar(fallo("background task failed"), listo);
    }
    if (al_entregar_) std::exchange(al_entregar_, nullptr)();
    tras_cerrar(std::move(yo), std::move(listo));
  }

  void tras_cerrar(std::shared_ptr<Intento> yo, std::function<void(Resultado<void>)> listo) {
    if (!escritor_->cerrado()) {
      const Escritor* e = escritor_.get();
      bucle_.al_cumplirse([e] { return e->cerrado(); },
                          [yo, listo = std::move(listo)]() mutable { yo->tras_cerrar(yo, std::move(listo)); });
      return;
    }
    if (auto e = escritor_->error()) return acabar(std::unexpected(std::move(*e)), listo);
    acabar({}, listo);
  }

  Fallo error_de_largo(std::uint64_t largo) const {
    return Fallo(fmt::format("{}: el repo envía {} bytes en lugar de los {} esperados", key_, largo, *tam_));
  }

  void acabar(Resultado<void> r, const std::function<void(Resultado<void>)>& listo) {
    if (!r) limpiar();
    listo(std::move(r));
  }

  // The writer for the body; its part file is created on a writer thread.
  bool abrir() {
    const mode_t modo = termina_en_exe(destino_) ? 0777 : 0666;  // less the umask
    escritor_ = std::make_shared<Escritor>(talleres_->escritura, modo, key_, part_, destino_, contador_, digest_,
                                           [b = &bucle_] { b->despertar(); });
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
  std::shared_ptr<TalleresDescarga> talleres_;
  std::string key_;
  fs::path destino_, part_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  std::optional<std::uint64_t> tam_;  // the body's expected length, when known
  std::uint64_t recibidos_ = 0;
  std::function<void()> al_entregar_;  // the request's slot goes back once the file is handed over
  std::optional<Fallo> error_;
  std::shared_ptr<Escritor> escritor_;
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
                             std::function<void(Resultado<void>)> fin, Cupos* cupos) const {
  struct Datos {
    std::string key;
    fs::path carpeta, destino;
    std::optional<std::string> digest;
    std::optional<std::uint64_t> tam;
  };
  // The request's slot: held from the start when there are slots, given back once a body is
  // written, asked for again by an attempt that comes after that.
  struct Turno {
    Cupos* cupos;
    bool tomado;
    void soltar() {
      if (cupos && std::exchange(tomado, false)) cupos->soltar();
    }
  };
  auto datos =
      std::make_shared<const Datos>(Datos{key, std::move(carpeta), std::move(destino), std::move(digest), tam});
  auto turno = std::make_shared<Turno>(Turno{cupos, cupos != nullptr});
  // The loop owns the pending callbacks, so they hold it by pointer (no cycle) and the client shared.
  auto intento = [this_base = base_, bucle = bucle_.get(), cliente = cliente_, talleres = talleres_, datos, turno,
                  &contador](std::function<void(Resultado<void>)> listo) {
    // Steps before the part path exists change neither the counter nor any file; they are
    // reported from the loop like every completion.
    auto antes = [bucle, &listo](Fallo f) {
      bucle->despues(Bucle::Reloj::duration::zero(),
                     [listo = std::move(listo), f = std::move(f)] { listo(std::unexpected(f)); });
    };
    if (!key_segura(datos->key)) return antes(error_key_insegura(datos->key));
    std::string url = fmt::format("{}/{}", this_base, codificar_key(datos->key));
    if (!dentro_de(datos->carpeta, datos->destino)) {
      return antes(Fallo(fmt::format("{}: el destino {} queda fuera de la carpeta de instalación {}", datos->key,
                                     datos->destino.string(), datos->carpeta.string())));
    }
    if (const fs::path padre = datos->destino.parent_path(); !padre.empty()) {
      std::error_code ec;
      fs::create_directories(padre, ec);
      if (ec) return antes(Fallo::del_sistema(ec.value()));
    }
    auto pedir = [=, &contador, listo = std::move(listo)]() mutable {
      auto i = std::make_shared<Intento>(*bucle, talleres, datos->key, datos->destino, contador, datos->digest,
                                         datos->tam, [turno] { turno->soltar(); });
      Transferencia t;
      t.url = std::move(url);
      t.sin_datos = plazo_escalado(SIN_DATOS);
      t.al_cabecera = [i](const Respuesta& r) { return i->cabecera(r); };
      t.al_recibir = [i](std::string_view trozo) { return i->recibir(trozo); };
      t.reanudable = [i] { return i->reanudable(); };
      bucle->empezar(*cliente, std::move(t),
                     [i, listo = std::move(listo)](Respuesta r) mutable { i->terminar(r, i, std::move(listo)); });
    };
    if (turno->cupos && !turno->tomado) {
      turno->cupos->pedir([turno, pedir = std::move(pedir)]() mutable {
        turno->tomado = true;
        pedir();
      });
      return;
    }
    pedir();
  };
  con_reintentos<void>(*bucle_, std::move(key), std::move(intento), [turno, fin = std::move(fin)](Resultado<void> r) {
    turno->soltar();
    fin(std::move(r));
  });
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
