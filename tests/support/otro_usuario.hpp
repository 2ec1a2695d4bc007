#pragma once
// Work done as an ordinary user: tests run as root, who reads and writes anywhere.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "plazos.hpp"

namespace mf::prueba {

// Runs `cuerpo` in a child process that, when the test runs as root, becomes the user "nobody";
// returns what it returned. Only the calling thread lives in the child.
inline std::optional<std::string> como_otro_usuario(const std::function<std::string()>& cuerpo) {
  int tubo[2];
  if (::pipe(tubo) != 0) return std::nullopt;
  const pid_t hijo = ::fork();
  if (hijo < 0) return std::nullopt;
  if (hijo == 0) {
    // It never returns into the test framework.
    ::close(tubo[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string salida = cuerpo();
    if (::write(tubo[1], salida.data(), salida.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(tubo[1]);
  const std::optional<std::string> leida = leer_hasta_el_fin(tubo[0]);
  ::close(tubo[0]);
  const std::optional<int> estado = esperar_hijo(hijo);
  if (!leida || !estado) {
    ADD_FAILURE() << "the work in the child did not end";
    return std::nullopt;
  }
  if (!WIFEXITED(*estado) || WEXITSTATUS(*estado) != 0) {
    ADD_FAILURE() << "the child ended with status " << *estado;
    return std::nullopt;
  }
  return leida;
}

}  // namespace mf::prueba
