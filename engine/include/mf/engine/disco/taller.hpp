#pragma once
// A bounded set of worker threads for the disk work of the downloads (writing, hashing, flushing),
// so that no thread is started per file. Threads start on first use, up to the limit, and are
// joined on destruction; work queued but not started by then is dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace mf
