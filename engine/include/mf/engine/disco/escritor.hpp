#pragma once
// The writer of one download attempt's part file: write queue, hashing, hand-off to the flush.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/talleres_descarga.hpp"

namespace mf {

// A system error `e` while doing `accion` ("crear", "escribir", ...) on `ruta`, a file or folder of
// the install folder. When another attempt cannot cure it (the disk full or read-only, or, with
// `sin_permiso`, a folder the user cannot write) the failure says which path and ends the download
// at once; any other is the plain system error, retried.
Fallo error_de_archivo(int e, std::string_view accion, const std::filesystem::path& ruta, bool sin_permiso);

// One attempt's part file, from its first byte to its final name. The loop's thread gathers the
// chunks it receives into the shared buffers (`ReservaBufers`) and hands each one over once full,
// or at the body's end; a writer thread creates the part file, then hashes and writes the buffers
// in order (at most LIMITE_COLA bytes wait at a time, so memory stays bounded whatever the
// object's size; a full queue pauses the transfer instead of holding the loop). Once the body is
// written, the file waits for the shared flush of its file system, then the flush thread closes it,
// checks its digest and moves it over the target. The loop's thread thus only receives; no thread
// is started per file.
//
// Its life is one stage, changed only by `mover_a`, under the lock, which refuses any other move:
//
//   nuevo --> abierto --> escrito --> cerrando --> cerrado
//     |          |
//     +----------+--> fallido                  (and from any stage: --> abandonado)
//
//   nuevo       no part file yet (a writer creates it when it first takes the file)
//   abierto     the part file is open and the body is written as it comes
//   escrito     every byte written and the digest worked out; waits to be handed to the closing
//   cerrando    handed over for closing: its flush, then closed, checked and moved by the flush thread
//   cerrado     moved over the target, or the closing failed (`error`)
//   fallido     creating or writing failed, or no writer thread could be had (`error`)
//   abandonado  dropped by its attempt: no thread starts on it again, and it wakes nobody
//
// Besides the stage, its occupancy says whether a thread works on it (a writer while the body is
// written, the flush or closing thread while it is closed): one thread at a time, so the chunks are
// written in order, and `abandonar` waits for the work in progress.
//
// Its callbacks (`al_haber_sitio`, `al_escrito`, `al_cerrar`) never run under its lock, so they may
// ask it anything but `abandonar`, which waits for them to return.
class Escritor : public std::enable_shared_from_this<Escritor> {
 public:
  static constexpr std::size_t LIMITE_COLA = 1 << 20;
  enum class Puesto { si, lleno, error };
  enum class Etapa : std::uint8_t { nuevo, abierto, escrito, cerrando, cerrado, fallido, abandonado };

  // The part file is created by the first writer thread that takes the file, with `modo`. `tam`:
  // the body's expected length, when known. `al_haber_sitio` runs on a writer thread when a chunk
  // refused as `lleno` may come again: half the queue is free, or the file has failed.
  Escritor(TalleresDescarga& talleres, mode_t modo, std::string key, std::filesystem::path part,
           std::filesystem::path destino, std::atomic<std::uint64_t>& contador, std::optional<std::string> digest,
           std::optional<std::uint64_t> tam, std::function<void()> al_haber_sitio);
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Loop thread: takes a copy of a chunk, whole or not at all. `lleno` when the queue has no room
  // for what the chunk fills: `al_haber_sitio` says when it has.
  Puesto poner(std::string_view trozo);

  // Loop thread. The body has ended: the rest of the queue is written and the digest worked out.
  // False when the file has already failed.
  bool terminar();
  Etapa etapa() const { return etapa_.load(); }
  // The writing has ended: the body is on file, or the file failed (`error`).
  bool escrito() const;
  // Runs `al_escrito` once `escrito()` holds: at once when it already does, else on the writer
  // thread that gets it there.
  void al_escribirse(std::function<void()> al_escrito);

  // Hands the written file to the closing stage. The file waits for the next group flush of its
  // file system, then is closed and moved by the flush thread; a flush seam (tests, the benchmark
  // without flushes) runs on the closing threads, a file at a time. `al_cerrar` runs on the thread
  // that has closed it.
  bool cerrar(TalleresDescarga& t, std::function<void()> al_cerrar);

  // Stops at once (the attempt failed or is dropped): waits while a thread is working on it, and
  // no thread starts on it afterwards.
  void abandonar();

  // Once written or closed, or abandoned: the outcome, the bytes counted, the descriptor.
  std::optional<Fallo> error() const;
  std::uint64_t cuenta() const;
  int soltar_fd();

 private:
  struct Bufer {
    std::unique_ptr<char[]> datos;
    std::size_t usado = 0;
    std::chrono::steady_clock::time_point desde{};  // its first byte
  };
  enum class Ocupacion : std::uint8_t { libre, encargado, en_curso };  // a thread's work on the file
  // How long a buffer being filled keeps its bytes from the writer, at most (checked when a
  // chunk comes).
  static constexpr std::chrono::milliseconds ESPERA_LLENADO{10};
  void mover_a(Etapa a);
  bool programar();
  void drenar();
  int crear_part() const;
  void fallar(Fallo f);
  void cerrar_ya(const std::function<int()>& flush);
  void avisar(std::unique_lock<std::mutex>& l, const std::function<void()>& primero, std::function<void()> segundo);
  std::optional<Fallo> escribir(std::string_view trozo);
  Resultado<void> cerrar_y_mover(int error_flush);

  TalleresDescarga& talleres_;
  std::function<void()> al_haber_sitio_;
  const mode_t modo_;
  std::string key_;
  std::filesystem::path part_, destino_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  const std::optional<std::uint64_t> tam_;  // the body's expected length, when known

  // Of the loop's thread only.
  Bufer llenando_;         // the buffer being filled
  bool empezado_ = false;  // the body's first chunk has come
  bool entero_ = false;    // the body goes to the writer whole (decided at its first chunk)

  // Of the thread working on the file, or of whoever holds `m_` while none is.
  int fd_ = -1;
  // Only while the body is written (some 2 KiB): hundreds of written files may wait for a flush.
  std::unique_ptr<crypt::Hasher> hasher_;
  std::string obtenido_;  // the body's digest, once written

  // Under `m_`.
  mutable std::mutex m_;
  std::condition_variable libre_;           // the work in progress has ended
  std::atomic<Etapa> etapa_{Etapa::nuevo};  // read without the lock by the loop
  Ocupacion ocupacion_ = Ocupacion::libre;
  int avisando_ = 0;  // threads giving its notices (without the lock)
  std::deque<Bufer> cola_;
  std::size_t en_cola_ = 0;       // grows on the loop's thread only
  bool fin_ = false;              // the body's last buffer is in the queue
  bool esperando_sitio_ = false;  // the loop paused the transfer on a full queue
  std::uint64_t cuenta_ = 0;
  std::optional<Fallo> error_;
  int error_cierre_ = 0;  // of the descriptor's close, when the flush takes it
  std::function<void()> al_escrito_, al_cerrar_;
};

}  // namespace mf
