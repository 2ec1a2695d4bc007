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
#include "mf/engine/disco/taller.hpp"

namespace mf {

// One attempt's part file, created and written by the origin's writer threads: the loop gathers the
// chunks it receives into the shared buffers (`ReservaBufers`) and hands each one over once full,
// or at the body's end; they are hashed and written in order (at most LIMITE_COLA bytes wait at a
// time, so memory stays bounded whatever the object's size; a full queue pauses the transfer
// instead of holding the loop). Once the body is written, the file waits for the shared flush of its file
// system, then the flush thread checks its digest and moves it over the target. The loop's thread
// thus only receives; no thread is started per file.
// A system error `e` while doing `accion` ("crear", "escribir", ...) on `ruta`, a file or folder of
// the install folder. When another attempt cannot cure it (the disk full or read-only, or, with
// `sin_permiso`, a folder the user cannot write) the failure says which path and ends the download
// at once; any other is the plain system error, retried.
Fallo error_de_archivo(int e, std::string_view accion, const std::filesystem::path& ruta, bool sin_permiso);

class Escritor : public std::enable_shared_from_this<Escritor> {
 public:
  static constexpr std::size_t LIMITE_COLA = 1 << 20;
  enum class Puesto { si, lleno, error };

  // The part file is created by the first writer thread that takes the file, with `modo`. `tam`:
  // the body's expected length, when known.
  Escritor(TalleresDescarga& talleres, mode_t modo, std::string key, std::filesystem::path part,
           std::filesystem::path destino, std::atomic<std::uint64_t>& contador, std::optional<std::string> digest,
           std::optional<std::uint64_t> tam, std::function<void()> avisar);
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Loop thread: takes a copy of a chunk, whole or not at all. `lleno` when the queue has no room
  // for what the chunk fills: the writer wakes the loop once it has (`hay_sitio`).
  Puesto poner(std::string_view trozo);
  bool hay_sitio() const;

  // Loop thread. The body has ended: the rest of the queue is written and the digest worked out.
  bool terminar();
  bool escrito() const { return escrito_.load(); }

  // Hands the written file to the closing stage; `t.cierres_en_curso` drops when it has closed.
  // The file waits for the next group flush of its file system, then is closed and moved by the
  // flush thread; a flush seam (tests, the benchmark without flushes) runs on the closing threads,
  // a file at a time.
  // `al_cerrar` runs on the thread that has closed it (instead of the loop's wake-up).
  bool cerrar(TalleresDescarga& t, std::function<void()> al_cerrar);
  bool cerrado() const { return cerrado_.load(); }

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
  // How long a buffer being filled keeps its bytes from the writer, at most (checked when a
  // chunk comes).
  static constexpr std::chrono::milliseconds ESPERA_LLENADO{10};
  bool programar();
  void drenar();
  int crear_part() const;
  void fallar(Fallo f);
  void cerrar_ya(TalleresDescarga& t, const std::function<int()>& flush);
  std::optional<Fallo> escribir(std::string_view trozo);
  Resultado<void> cerrar_y_mover(int error_flush);

  TalleresDescarga& talleres_;
  std::function<void()> avisar_;     // wakes the loop
  std::function<void()> al_cerrar_;  // set before the closing stage takes it
  const mode_t modo_;
  int fd_ = -1;
  int error_cierre_ = 0;  // of the descriptor's close
  std::string key_;
  std::filesystem::path part_, destino_;
  std::atomic<std::uint64_t>& contador_;
  std::optional<std::string> digest_;
  const std::optional<std::uint64_t> tam_;  // the body's expected length, when known
  // Of the one thread at work on it (`ocupado_`); read by the closing after `escrito_`.
  // Only while the body is written (some 2 KiB): hundreds of written files may wait for a flush.
  std::unique_ptr<crypt::Hasher> hasher_;
  std::string obtenido_;

  Bufer llenando_;        // of the loop's thread only
  bool creando_ = false;  // likewise
  bool entero_ = false;   // the body goes to the writer whole (set before the first hand-over)

  mutable std::mutex m_;
  std::condition_variable libre_;
  std::deque<Bufer> cola_;
  std::size_t en_cola_ = 0;  // grows on the loop's thread only
  std::uint64_t cuenta_ = 0;
  bool fin_ = false, parar_ = false, programado_ = false, ocupado_ = false, esperando_sitio_ = false, abierto_ = false;
  std::optional<Fallo> error_;
  std::atomic<bool> escrito_{false}, cerrado_{false}, fallido_{false};
};

}  // namespace mf
