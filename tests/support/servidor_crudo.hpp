#pragma once
// A raw TCP responder on 127.0.0.1 (ephemeral port): reads each request head and writes back the same
// bytes, exactly as given, then closes. For answers an HTTP library would normalise (odd
// Content-Length or ETag bytes).

#include <atomic>
#include <string>
#include <thread>

namespace mf::prueba {

class ServidorCrudo {
 public:
  explicit ServidorCrudo(std::string respuesta);
  ~ServidorCrudo();
  ServidorCrudo(const ServidorCrudo&) = delete;
  ServidorCrudo& operator=(const ServidorCrudo&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

 private:
  std::string respuesta_;
  int socket_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

}  // namespace mf::prueba
