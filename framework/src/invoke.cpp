/*
 * Carries one call from the page: string arguments are read out of its payload, and the outcome
 * goes back through the reply channel.
 */
#include "mf/framework/invoke.hpp"

#include <fmt/format.h>

#include "mf/core/formato.hpp"
#include "mf/core/json.hpp"

namespace mf::framework {

Invoke::Invoke(std::string comando, Carga carga, std::shared_ptr<CanalRespuesta> canal, Aplicacion app)
    : comando_(std::move(comando)), carga_(std::move(carga)), canal_(std::move(canal)), app_(std::move(app)) {}

std::expected<std::string, std::string> Invoke::texto(std::string_view clave) const {
  auto error = [&](std::string razon) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", clave, comando_, razon));
  };
  if (std::holds_alternative<CargaBytes>(carga_))
    return error(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", comando_, clave));
  auto arg = json::argumento_cadena(std::get<CargaJson>(carga_).texto, clave);
  if (arg) return std::move(*arg);
  // A value that is present but unusable keeps the parser's own message; only an absent key falls
  // through to the missing-key text.
  if (!arg.error().falta) return error(std::move(arg.error().mensaje));
  return error(fmt::format("command {} missing required key {}", comando_, clave));
}

void Invoke::responder(std::string json) const {
  if (canal_) canal_->resolver(std::move(json));
}

// The text is encoded as a JSON string here, whereas responder passes on JSON that is already
// complete.
void Invoke::rechazar(std::string_view texto) const {
  if (canal_) canal_->rechazar(cadena_json(texto));
}

}  // namespace mf::framework
