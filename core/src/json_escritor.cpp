/*
 * Builds JSON text in s_ through chained calls, compact or indented by two spaces a level. vacio_
 * keeps one flag per open container, true until something is written in it, and its size gives the
 * indentation. tras_clave_ carries the state from a key to its value. Openings and closings must
 * pair, and inside an object a key must come before its value.
 */
#include "mf/core/json_escritor.hpp"

#include <fmt/format.h>

#include <cmath>

#include "mf/core/formato.hpp"

namespace mf::json {

void Escritor::sangria() { s_.append(2 * vacio_.size(), ' '); }

void Escritor::antes_de_valor() {
  // A value after its key stays on the same line and takes no comma, since the key has already
  // placed both.
  if (tras_clave_) {
    tras_clave_ = false;
    return;
  }
  if (vacio_.empty()) return;
  if (!vacio_.back()) s_ += ',';
  vacio_.back() = false;
  if (bonita_) {
    s_ += '\n';
    sangria();
  }
}

void Escritor::abrir(char c) {
  antes_de_valor();
  s_ += c;
  vacio_.push_back(true);
}

void Escritor::cerrar(char c) {
  // An empty container closes on the same line, as "[]" or "{}".
  const bool vacio = vacio_.back();
  vacio_.pop_back();
  if (bonita_ && !vacio) {
    s_ += '\n';
    sangria();
  }
  s_ += c;
}

Escritor& Escritor::abrir_objeto() {
  abrir('{');
  return *this;
}
Escritor& Escritor::cerrar_objeto() {
  cerrar('}');
  return *this;
}
Escritor& Escritor::abrir_arreglo() {
  abrir('[');
  return *this;
}
Escritor& Escritor::cerrar_arreglo() {
  cerrar(']');
  return *this;
}

Escritor& Escritor::clave(std::string_view nombre) {
  antes_de_valor();
  escribir_cadena_json(s_, nombre);
  s_ += bonita_ ? ": " : ":";
  tras_clave_ = true;
  return *this;
}

Escritor& Escritor::cadena(std::string_view texto) {
  antes_de_valor();
  escribir_cadena_json(s_, texto);
  return *this;
}

Escritor& Escritor::u64(std::uint64_t valor) {
  antes_de_valor();
  fmt::format_to(std::back_inserter(s_), "{}", valor);
  return *this;
}

Escritor& Escritor::i64(std::int64_t valor) {
  antes_de_valor();
  fmt::format_to(std::back_inserter(s_), "{}", valor);
  return *this;
}

Escritor& Escritor::real(double valor) {
  antes_de_valor();
  // JSON has no infinity or NaN, so these become null.
  s_ += std::isfinite(valor) ? formatear_real(valor) : "null";
  return *this;
}

Escritor& Escritor::booleano(bool valor) {
  antes_de_valor();
  s_ += valor ? "true" : "false";
  return *this;
}

Escritor& Escritor::nulo() {
  antes_de_valor();
  s_ += "null";
  return *this;
}

}  // namespace mf::json
