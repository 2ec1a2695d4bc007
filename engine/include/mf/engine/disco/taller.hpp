#pragma once
// A bounded set of worker threads for the disk work of the downloads (writing, hashing, flushing),
// so that no thread is started per file. Threads start on first use, up to the limit, and are
// joined on destruction; work queued but not started by then is dropped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mf/engine/disco/flush_en_grupo.hpp"

namespace mf {

class Taller {
 public:
  explicit Taller(std::size_t hilos) : max_hilos_(hilos) {}
  ~Taller();
  Taller(const Taller&) = delete;
  Taller& operator=(const Taller&) = delete;

  // Joins the threads and drops the work not started; no work is taken afterwards.
  void parar();

  // Queues `trabajo` for one of the threads. False when there is no thread to run it and none can
  // be started (the caller fails its operation).
  bool encargar(std::function<void()> trabajo);

  std::size_t hilos() const;
  std::size_t en_espera() const;  // work queued and not started

 private:
  void trabajar();

  const std::size_t max_hilos_;
  mutable std::mutex m_;
  std::condition_variable hay_trabajo_;
  std::deque<std::function<void()>> cola_;
  std::size_t ociosos_ = 0;
  bool parar_ = false;
  std::vector<std::thread> hilos_;
};

// Buffers of one size for the bodies on their way to disk, kept between files: a new file's body
// then lands in memory already mapped instead of faulting in fresh pages. Most are handed over full,
// so hashed and written in whole, aligned pieces; a body's first chunk, a buffer 10 ms old and a
// body's end go as they are.
class ReservaBufers {
 public:
  static constexpr std::size_t TAM = 256 << 10;
  static constexpr std::size_t GUARDADOS = 24;  // kept free at most; more are given back

  std::unique_ptr<char[]> tomar();
  void devolver(std::unique_ptr<char[]> b);

 private:
  std::mutex m_;
  std::vector<std::unique_ptr<char[]>> libres_;
};

// The disk work of one origin's downloads to file: the writers (hashing and writing as the body
// arrives) and the closing stage (flush, digest check, move), which runs off the request's slot.
struct TalleresDescarga {
  static constexpr std::size_t ESCRITORES = 4;
  // Files in the closing stage at once, at most. Enough to cover a flush's wait with small blocks
  // too: a flush of a busy disk may take a good fraction of a second, and the transfers go on
  // meanwhile only while the stage has room.
  static constexpr std::size_t CIERRES = 512;
  static constexpr std::size_t HILOS_CIERRE = 16;  // closing threads, for files flushed one by one
  // Small bodies received whole and not yet written whose request slot has gone back, at most.
  // Each one waiting holds its buffer and lets another request start: with their one thread
  // behind, 8 of them raised an install's peak memory by some 1.5 MiB, 6 cost no speed.
  static constexpr std::size_t ADELANTADOS = 6;

  TalleresDescarga() = default;
  // Every thread is joined and its work dropped before any member goes: the work holds writers,
  // which give their buffers back to `bufers` when they go.
  ~TalleresDescarga();
  TalleresDescarga(const TalleresDescarga&) = delete;
  TalleresDescarga& operator=(const TalleresDescarga&) = delete;

  std::atomic<std::size_t> adelantados{0};
  ReservaBufers bufers;
  Taller escritura{ESCRITORES};
  // Bodies that come whole in one buffer go one after another to one thread: with small files the
  // work is mostly creating files in one folder, which threads side by side only wait for. Once
  // ENTEROS_EN_ESPERA wait for it, the writers take them too (larger bodies, a fast disk).
  Taller enteros{1};
  static constexpr std::size_t ENTEROS_EN_ESPERA = 4;
  Taller cierres{HILOS_CIERRE};
  FlushEnGrupo flush;
};

}  // namespace mf
