#pragma once
// JSON writer: builds a document in memory, compact or pretty.
//
// Compact: no blanks at all. Pretty: each element or key on its own line, indented two blanks per
// level, ": " after keys, an empty object or array written "{}" / "[]", no line end after the last
// byte. Strings are escaped as escribir_cadena_json says (mf/core/formato.hpp); doubles take the
// shortest round-trip form (formatear_real), null when not finite.
//
// The caller keeps the calls well nested: inside an object, each value is preceded by clave().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mf::json {

class Escritor {
 public:
  enum class Forma { compacta, bonita };

  explicit Escritor(Forma forma = Forma::compacta) : bonita_(forma == Forma::bonita) {}

  Escritor& abrir_objeto();
  Escritor& cerrar_objeto();
  Escritor& abrir_arreglo();
  Escritor& cerrar_arreglo();
  Escritor& clave(std::string_view nombre);

  Escritor& cadena(std::string_view texto);
  Escritor& u64(std::uint64_t valor);
  Escritor& i64(std::int64_t valor);
  Escritor& real(double valor);
  Escritor& booleano(bool valor);
  Escritor& nulo();

  const std::string& texto() const& { return s_; }
  std::string texto() && { return std::move(s_); }

 private:
  void antes_de_valor();
  void abrir(char c);
  void cerrar(char c);
  void sangria();

  std::string s_;
  bool bonita_;
  bool tras_clave_ = false;
  std::vector<bool> vacio_;  // per open container: nothing written in it yet
};

}  // namespace mf::json
