#pragma once
// A real S3 implementation on loopback: s3rver (npm, pinned in tests/depot-node) started as a child
// process on an ephemeral port with the bucket "depot", stopped by its pid.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mf/core/fallo.hpp"

namespace mf::prueba {

class S3rver {
 public:
  // Whether `node` can be run at all (tests skip without it).
  static bool hay_node();
  // Starts it with its data in `carpeta` and waits for its "listening" line.
  static Resultado<std::unique_ptr<S3rver>> arrancar(const std::filesystem::path& carpeta);
  S3rver() = default;  // use arrancar
  ~S3rver();           // SIGTERM to its pid, then waits for it
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  // "http://127.0.0.1:PORT/depot"
  std::string base() const;
  // PUT of one object; keys are percent-encoded like the engine does.
  Resultado<void> subir(std::string_view key, std::string_view contenido);

 private:
  int pid_ = -1;
  int puerto_ = 0;
  void* curl_ = nullptr;  // one handle, so uploads reuse the connection
};

}  // namespace mf::prueba
