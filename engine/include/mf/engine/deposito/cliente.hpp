#pragma once
// Settings of an HTTP client: what every request it sends has in common. The connections themselves
// live in the loop that carries the requests (Bucle).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "mf/core/fallo.hpp"

namespace mf {

class Cliente {
 public:
  // Reads the proxy variables now. `conectar`: limit on establishing a connection (none: curl's).
  static Resultado<Cliente> crear(std::optional<std::chrono::milliseconds> conectar);

  // Applies the settings to a curl easy handle (CURL*) for a request to `url`: each one is set,
  // so a handle that served another request or client gets the same as a fresh one.
  void aplicar(void* easy, std::string_view url) const;

  // The proxy for an address, from HTTP(S)_PROXY / http(s)_proxy, then ALL_PROXY / all_proxy;
  // empty for none.
  const std::string& proxy_para(std::string_view url) const;
  const std::string& sin_proxy() const { return sin_proxy_; }

 private:
  std::optional<std::chrono::milliseconds> conectar_;
  std::string proxy_http_, proxy_https_, sin_proxy_;
};

// The root certificates carried inside the program (PEM bundle taken at build time).
std::string_view certificados_raiz();
// The same roots as a file only this process names: a sealed memory file under /proc/self/fd, made
// once. Empty when the system cannot give one (the roots then go to curl from memory).
const std::string& archivo_certificados_raiz();

// Removes the user name and password of `url` (and any "scheme://user:password@" form) from a text.
std::string ocultar_credenciales(std::string texto, std::string_view url);

}  // namespace mf
