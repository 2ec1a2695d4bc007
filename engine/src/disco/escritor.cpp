#include "mf/engine/disco/escritor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mf/engine/costuras.hpp"

namespace mf {
namespace fs = std::filesystem;

namespace {

int renombrar(const fs::path& de, const fs::path& a) {
  if (const auto& f = costuras().renombrar) return f(de, a);
  return ::rename(de.c_str(), a.c_str()) == 0 ? 0 : errno;
}

// What the system answers when another process holds the target (a running game).
bool en_uso(int e) { return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY; }

using Etapa = Escritor::Etapa;

const char* nombre(Etapa f) {
  switch (f) {
    case Etapa::nuevo:
      return "nuevo";
    case Etapa::abierto:
      return "abierto";
    case Etapa::escrito:
      return "escrito";
    case Etapa::cerrando:
      return "cerrando";
    case Etapa::cerrado:
      return "cerrado";
    case Etapa::fallido:
      return "fallido";
    case Etapa::abandonado:
      return "abandonado";
  }
  return "?";
}

// The moves of the diagram on the class.
bool legal(Etapa de, Etapa a) {
  switch (a) {
    case Etapa::nuevo:
      return false;
    case Etapa::abierto:
      return de == Etapa::nuevo;
    case Etapa::escrito:
      return de == Etapa::abierto;
    case Etapa::cerrando:
      return de == Etapa::escrito;
    case Etapa::cerrado:
      return de == Etapa::cerrando;
    case Etapa::fallido:
      return de == Etapa::nuevo || de == Etapa::abierto;
    case Etapa::abandonado:
      return de != Etapa::abandonado;
  }
  return false;
}

}  // namespace

Escritor::Escritor(TalleresDescarga& talleres, mode_t modo, std::string key, fs::path part, fs::path destino,
                   std::atomic<std::uint64_t>& contador, std::optional<std::string> digest,
                   std::optional<std::uint64_t> tam, std::function<void()> al_haber_sitio)
    : talleres_(talleres),
      al_haber_sitio_(std::move(al_haber_sitio)),
      modo_(modo),
      key_(std::move(key)),
      part_(std::move(part)),
      destino_(std::move(destino)),
      contador_(contador),
      digest_(std::move(digest)),
      tam_(tam),
      hasher_(digest_ ? std::make_unique<crypt::Hasher>() : nullptr) {}

Escritor::~Escritor() {
  if (fd_ >= 0) ::close(fd_);
  talleres_.bufers.devolver(std::move(llenando_.datos));
  for (auto& b : cola_) talleres_.bufers.devolver(std::move(b.datos));
}

// m_ held. The one place the stage changes.
void Escritor::mover_a(Etapa a) {
  const Etapa de = etapa_.load();
  if (!legal(de, a)) {
    // A move the diagram does not have is a fault of this file's code: going on could move a file
    // that is not whole over its target.
    fmt::print(stderr, "escritor de {}: {} -> {}\n", key_, nombre(de), nombre(a));
    std::abort();
  }
  etapa_.store(a);
}

bool Escritor::escrito() const {
  const Etapa f = etapa();
  return f == Etapa::escrito || f == Etapa::cerrando || f == Etapa::cerrado || f == Etapa::fallido;
}

Escritor::Puesto Escritor::poner(std::string_view trozo) {
  constexpr std::size_t TAM = ReservaBufers::TAM;
  if (etapa() == Etapa::fallido) return Puesto::error;
  if (!empezado_ && tam_ && *tam_ < TAM && trozo.size() < TAM) {
    // A body that fits in one buffer goes to the writer whole, at its end (or once it has waited
    // its time, below): one hand-over per small file instead of two.
    empezado_ = true;
    entero_ = true;
    llenando_ = {talleres_.bufers.tomar(), 0, std::chrono::steady_clock::now()};
  }
  if (!empezado_) {
    // The first chunk goes to the writer at once, with the creation of the part file: a body that
    // stops early has still reached the file (and the progress) as it came.
    empezado_ = true;
    Bufer primero;
    if (trozo.size() <= TAM) {
      primero = {talleres_.bufers.tomar(), trozo.size(), std::chrono::steady_clock::now()};
      std::memcpy(primero.datos.get(), trozo.data(), trozo.size());
      trozo = {};
    }
    std::lock_guard l(m_);
    if (primero.datos) {
      en_cola_ += primero.usado;
      cola_.push_back(std::move(primero));
    }
    if (!programar()) return Puesto::error;
    if (trozo.empty()) return Puesto::si;
  }
  const std::size_t libre = llenando_.datos ? TAM - llenando_.usado : 0;
  if (trozo.size() < libre) {
    // Most chunks: into the buffer being filled, with no lock (only this thread touches it).
    std::memcpy(llenando_.datos.get() + llenando_.usado, trozo.data(), trozo.size());
    llenando_.usado += trozo.size();
    // A slow body still reaches the file (and the progress) as it comes.
    if (std::chrono::steady_clock::now() - llenando_.desde >= ESPERA_LLENADO) {
      std::lock_guard l(m_);
      if (etapa() == Etapa::fallido) return Puesto::error;
      if (en_cola_ == 0) {
        en_cola_ += llenando_.usado;
        cola_.push_back(std::exchange(llenando_, {}));
        if (!programar()) return Puesto::error;
      }
    }
    return Puesto::si;
  }
  // The chunk fills the buffer (and maybe more): the full ones go to the queue, which must have
  // room for them. Only this thread adds to the queue, so the room found stays.
  const std::size_t llenos = llenando_.datos ? 1 + (trozo.size() - libre) / TAM : trozo.size() / TAM;
  {
    std::lock_guard l(m_);
    if (etapa() == Etapa::fallido) return Puesto::error;
    if (en_cola_ > 0 && en_cola_ + llenos * TAM > LIMITE_COLA) {
      esperando_sitio_ = true;
      return Puesto::lleno;
    }
  }
  std::vector<Bufer> listos;
  while (!trozo.empty()) {
    if (!llenando_.datos) {
      llenando_.datos = talleres_.bufers.tomar();
      llenando_.desde = std::chrono::steady_clock::now();
    }
    const std::size_t n = std::min(trozo.size(), TAM - llenando_.usado);
    std::memcpy(llenando_.datos.get() + llenando_.usado, trozo.data(), n);
    llenando_.usado += n;
    trozo.remove_prefix(n);
    if (llenando_.usado == TAM) listos.push_back(std::exchange(llenando_, {}));
  }
  std::lock_guard l(m_);
  for (auto& b : listos) {
    en_cola_ += b.usado;
    cola_.push_back(std::move(b));
  }
  if (etapa() == Etapa::fallido) return Puesto::error;
  return listos.empty() || programar() ? Puesto::si : Puesto::error;
}

bool Escritor::terminar() {
  std::lock_guard l(m_);
  if (llenando_.usado > 0) {
    en_cola_ += llenando_.usado;
    cola_.push_back(std::exchange(llenando_, {}));
  }
  talleres_.bufers.devolver(std::move(llenando_.datos));
  if (etapa() == Etapa::fallido) return false;
  fin_ = true;
  return programar();
}

void Escritor::al_escribirse(std::function<void()> al_escrito) {
  {
    std::lock_guard l(m_);
    if (!escrito()) {
      al_escrito_ = std::move(al_escrito);
      return;
    }
  }
  al_escrito();
}

bool Escritor::cerrar(TalleresDescarga& t, std::function<void()> al_cerrar) {
  std::lock_guard l(m_);
  al_cerrar_ = std::move(al_cerrar);
  auto yo = shared_from_this();
  if (const auto& f = costuras().sincronizar) {
    if (!t.cerradores.encargar([yo, f] { yo->cerrar_ya([&] { return f(yo->fd_); }); })) return false;
  } else {
    // The closing thread waits for this lock: the flush may call back at once.
    if (!t.flush.pedir(fd_, [yo](int error) { yo->cerrar_ya([error] { return error; }); })) return false;
    // The flush keeps what it needs: the file's own descriptor goes now, so that many files can
    // wait for a flush without holding one each.
    error_cierre_ = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  }
  mover_a(Etapa::cerrando);
  ocupacion_ = Ocupacion::encargado;
  return true;
}

void Escritor::abandonar() {
  std::unique_lock l(m_);
  if (etapa() != Etapa::abandonado) mover_a(Etapa::abandonado);
  libre_.wait(l, [&] { return ocupacion_ != Ocupacion::en_curso && avisando_ == 0; });
}

std::optional<Fallo> Escritor::error() const {
  std::lock_guard l(m_);
  return error_;
}

std::uint64_t Escritor::cuenta() const {
  std::lock_guard l(m_);
  return cuenta_;
}

int Escritor::soltar_fd() {
  std::lock_guard l(m_);
  return std::exchange(fd_, -1);
}

// m_ held. Makes sure a writer thread will take the queue.
bool Escritor::programar() {
  if (ocupacion_ != Ocupacion::libre) return true;
  auto yo = shared_from_this();
  // Whole bodies take their own thread, and the others too once it falls behind.
  Taller& taller = entero_ && talleres_.enteros.en_espera() < TalleresDescarga::ENTEROS_EN_ESPERA ? talleres_.enteros
                                                                                                  : talleres_.escritura;
  if (!taller.encargar([yo] { yo->drenar(); })) {
    fallar(Fallo("background task failed"));
    return false;
  }
  ocupacion_ = Ocupacion::encargado;
  return true;
}

// Writer thread: writes the queue until it is empty. It holds the file until it has found the queue
// empty, so chunks are hashed and written in order.
void Escritor::drenar() {
  std::unique_lock l(m_);
  if (etapa() == Etapa::abandonado) {
    ocupacion_ = Ocupacion::libre;
    return;
  }
  ocupacion_ = Ocupacion::en_curso;
  if (etapa() == Etapa::nuevo) {
    l.unlock();
    const int fd = crear_part();
    const int e = errno;
    l.lock();
    if (fd >= 0) {
      fd_ = fd;  // abandoned meanwhile: the attempt closes it
      if (etapa() == Etapa::nuevo) mover_a(Etapa::abierto);
    } else {
      // Creating a file where the user may not write is refused for good; the move over the target
      // keeps its in-use answer.
      fallar(error_de_archivo(e, "crear", part_, true));
    }
  }
  bool sitio = false;
  while (etapa() == Etapa::abierto) {
    if (cola_.empty()) {
      if (fin_) {
        if (hasher_) obtenido_ = hasher_->hex();
        hasher_.reset();
        mover_a(Etapa::escrito);
      }
      break;
    }
    Bufer b = std::move(cola_.front());
    cola_.pop_front();
    l.unlock();
    std::optional<Fallo> e = escribir({b.datos.get(), b.usado});
    talleres_.bufers.devolver(std::move(b.datos));
    l.lock();
    en_cola_ -= b.usado;
    if (e) {
      fallar(std::move(*e));
      break;
    }
    // Half the queue free again: the paused transfer may go on.
    if (esperando_sitio_ && en_cola_ <= LIMITE_COLA / 2) {
      esperando_sitio_ = false;
      sitio = true;
    }
  }
  // A failed file takes no chunk: the paused transfer goes on to learn it.
  if (etapa() == Etapa::fallido && std::exchange(esperando_sitio_, false)) sitio = true;
  ocupacion_ = Ocupacion::libre;
  if (etapa() == Etapa::abandonado) {
    libre_.notify_all();
    return;
  }
  std::function<void()> al_escrito;
  if (escrito()) al_escrito = std::exchange(al_escrito_, nullptr);
  avisar(l, sitio ? al_haber_sitio_ : nullptr, std::move(al_escrito));
}

// m_ held through `l`, with no thread working on the file. Gives the notices without the lock; until they
// have returned `abandonar` waits, so that what they point at (the attempt, its loop) is still there.
void Escritor::avisar(std::unique_lock<std::mutex>& l, const std::function<void()>& primero,
                      std::function<void()> segundo) {
  if (primero || segundo) {
    ++avisando_;
    l.unlock();
    if (primero) primero();
    if (segundo) segundo();
    segundo = nullptr;
    l.lock();
    --avisando_;
  }
  libre_.notify_all();
}

Fallo error_de_archivo(int e, std::string_view accion, const fs::path& ruta, bool sin_permiso) {
  Fallo f = Fallo::del_sistema(e);
  if (sin_permiso && (e == EACCES || e == EPERM)) f = std::move(f).marcar_sin_remedio();
  if (!f.sin_remedio()) return f;
  return std::move(f).contexto(fmt::format("{} {}", accion, ruta.string()));
}

// A fresh part file, created exclusively: whatever had the name (an earlier run's leftover, even a
// planted link) is removed first. Here rather than on the loop's thread: with small blocks the file
// system's lookups would take a good part of that thread's time.
int Escritor::crear_part() const {
  constexpr int MODO = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  // Created at once in the common case: an unlink of a missing name would take the folder's lock
  // for nothing, once per block.
  int fd = ::open(part_.c_str(), MODO, modo_);
  if (fd >= 0 || errno != EEXIST) return fd;
  ::unlink(part_.c_str());
  return ::open(part_.c_str(), MODO, modo_);
}

// m_ held: the file fails (unless abandoned meanwhile, which it stays); what waits is dropped.
void Escritor::fallar(Fallo f) {
  error_ = std::move(f);
  for (auto& b : cola_) talleres_.bufers.devolver(std::move(b.datos));
  cola_.clear();
  en_cola_ = 0;
  if (etapa() != Etapa::abandonado) mover_a(Etapa::fallido);
}

// Flush or closing thread: `flush` gives the outcome of the flush that covers the file.
void Escritor::cerrar_ya(const std::function<int()>& flush) {
  std::unique_lock l(m_);
  if (etapa() == Etapa::cerrando) {
    ocupacion_ = Ocupacion::en_curso;
    l.unlock();
    auto r = cerrar_y_mover(flush());
    l.lock();
    if (!r) error_ = std::move(r.error());
    if (etapa() == Etapa::cerrando) mover_a(Etapa::cerrado);
  }
  ocupacion_ = Ocupacion::libre;
  std::function<void()> al_cerrar;
  if (etapa() == Etapa::cerrado) al_cerrar = std::exchange(al_cerrar_, nullptr);
  avisar(l, nullptr, std::move(al_cerrar));
}

std::optional<Fallo> Escritor::escribir(std::string_view trozo) {
  if (hasher_) hasher_->actualizar(trozo);
  std::string_view resto = trozo;
  while (!resto.empty()) {
    const ssize_t n = ::write(fd_, resto.data(), resto.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_de_archivo(errno, "escribir", part_, false);
    if (n == 0) return Fallo(fmt::format("escribir {}: no se escribió nada", part_.string()));
    resto.remove_prefix(static_cast<std::size_t>(n));
  }
  contador_.fetch_add(trozo.size());
  {
    std::lock_guard l(m_);
    cuenta_ += trozo.size();
  }
  // The disk writes start from the shared flush (and the kernel's own writeback before it), which
  // takes every waiting file at once; started here, file by file, they cost this thread's time.
  return std::nullopt;
}

// The content reached the disk before the file takes the target's name: after a crash a block of
// the right length always has the right bytes (the quick selection only checks lengths).
Resultado<void> Escritor::cerrar_y_mover(int error_flush) {
  if (error_flush != 0) return std::unexpected(error_de_archivo(error_flush, "escribir", part_, false));
  if (const int fd = soltar_fd(); fd >= 0 && ::close(fd) != 0) error_cierre_ = errno;
  if (error_cierre_ != 0) return std::unexpected(error_de_archivo(error_cierre_, "escribir", part_, false));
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

}  // namespace mf
