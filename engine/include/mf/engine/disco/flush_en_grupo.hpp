#pragma once
// Flushing many freshly written files to disk with few flushes: each file waits for the next flush
// of its file system (syncfs), which starts once a few milliseconds have gathered the files
// written meanwhile, and one flush covers them all. Flushing each small file on its own (fsync)
// costs a journal commit and a device flush per file, and the commits stall the writing of the
// files that follow: with small blocks that, not the network, would bound the download.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mf {

class FlushEnGrupo {
 public:
  static constexpr std::chrono::milliseconds ESPERA{10};  // how long a flush gathers files
  static constexpr std::size_t LOTE = 64;                 // a flush starts early with this many

  FlushEnGrupo() = default;
  ~FlushEnGrupo() { parar(); }
  // Stops the thread; files still waiting are dropped, their callbacks never run. No file is taken
  // afterwards.
  void parar();
  FlushEnGrupo(const FlushEnGrupo&) = delete;
  FlushEnGrupo& operator=(const FlushEnGrupo&) = delete;

  // `despues` runs on the flush thread once a flush of the file system that holds `fd`, started
  // after this call, has ended: with 0, or the errno of a failed flush (a failure is reported to
  // every file it was to cover). `fd` need not stay open. False when the flush thread cannot run.
  bool pedir(int fd, std::function<void(int error)> despues);

 private:
  struct Pedido {
    dev_t dispositivo;
    int fd;  // the flush's own copy of the file's descriptor; -1 when an earlier one of its file system has one
    std::function<void(int)> despues;
  };
  void trabajar();

  std::mutex m_;
  std::condition_variable hay_;
  std::vector<Pedido> pedidos_;
  bool parar_ = false;
  std::thread hilo_;
};

}  // namespace mf
