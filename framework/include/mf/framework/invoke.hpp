#pragma once
// One call of the page: the command name, its payload and the channel that completes the page's promise.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mf/framework/aplicacion.hpp"

namespace mf::framework {

// The call's arguments: the JSON text of an object (normally), or raw bytes.
struct CargaJson {
  std::string texto;
};
using CargaBytes = std::vector<std::uint8_t>;
using Carga = std::variant<CargaJson, CargaBytes>;

// Completes the page's call once; usable from any thread (the reply travels to the UI thread).
class CanalRespuesta {
 public:
  virtual ~CanalRespuesta() = default;
  // Resolves the page's promise with the value of `json` (JSON text).
  virtual void resolver(std::string json) = 0;
  // Rejects the page's promise with the value of `json` (JSON text).
  virtual void rechazar(std::string json) = 0;
};

class Invoke {
 public:
  Invoke(std::string comando, Carga carga, std::shared_ptr<CanalRespuesta> canal, Aplicacion app);
  Invoke(Invoke&&) noexcept = default;
  Invoke& operator=(Invoke&&) noexcept = default;

  const std::string& comando() const { return comando_; }
  const Carga& carga() const { return carga_; }
  // Handle of the application that received the call (events are emitted through it).
  const Aplicacion& aplicacion() const { return app_; }

  // Argument `clave` as text: the JSON string's value exactly as decoded. On failure, the argument
  // error "invalid args `{}` for command `{}`: {}".
  std::expected<std::string, std::string> texto(std::string_view clave) const;

  // Completes the call with a value (JSON text) or rejects it with a text (sent as a JSON string).
  // Only the first completion counts.
  void responder(std::string json) const;
  void rechazar(std::string_view texto) const;

 private:
  std::string comando_;
  Carga carga_;
  std::shared_ptr<CanalRespuesta> canal_;
  Aplicacion app_;
};

}  // namespace mf::framework
