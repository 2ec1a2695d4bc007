#pragma once
// A count of notices from other threads that a test waits for, with a deadline: a wait that runs
// out fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace mf::prueba {

class Senal {
 public:
  void dar() {
    {
      std::lock_guard l(m_);
      ++dadas_;
    }
    cv_.notify_all();
  }
  // True once `n` notices in all have come; false when `plazo` passes first.
  bool esperar(std::size_t n = 1, std::chrono::seconds plazo = std::chrono::seconds(30)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, plazo, [&] { return dadas_ >= n; });
  }
  std::size_t dadas() const {
    std::lock_guard l(m_);
    return dadas_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t dadas_ = 0;
};

}  // namespace mf::prueba
