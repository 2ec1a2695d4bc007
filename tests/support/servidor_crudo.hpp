#pragma once
// A raw TCP responder on 127.0.0.1 (ephemeral port): reads each request head and writes back the same
// bytes, exactly as given, then closes. For answers an HTTP library would normalise (odd
// Content-Length or ETag bytes) and requests it would refuse (request lines of any length).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace mf::prueba {

class ServidorCrudo {
 public:
  // `reiniciar`: end each connection with a reset (RST) instead of an orderly close. `goteo`: send
  // the answer a line at a time, this long apart, until the client leaves or the server ends.
  explicit ServidorCrudo(std::string respuesta, bool reiniciar = false,
                         std::chrono::milliseconds goteo = std::chrono::milliseconds(0));
  // The answer to each connection, by its number from 0 (called on the server's thread).
  explicit ServidorCrudo(std::function<std::string(std::size_t conexion)> respuesta, bool reiniciar = false,
                         std::chrono::milliseconds goteo = std::chrono::milliseconds(0));
  ~ServidorCrudo();
  ServidorCrudo(const ServidorCrudo&) = delete;
  ServidorCrudo& operator=(const ServidorCrudo&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  std::size_t conexiones() const { return conexiones_; }

 private:
  std::function<std::string(std::size_t)> respuesta_;
  bool reiniciar_ = false;
  std::chrono::milliseconds goteo_{0};
  int socket_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<std::size_t> conexiones_{0};
  std::thread hilo_;
};

}  // namespace mf::prueba
