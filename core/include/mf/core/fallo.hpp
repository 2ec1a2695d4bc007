#pragma once
// Failure value of the whole program: a root message wrapped by context phrases.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mf {

class Fallo {
 public:
  explicit Fallo(std::string mensaje) { cadena_.push_back(std::move(mensaje)); }

  // The operating system's text for an errno value. A full disk or quota and a read-only file
  // system (ENOSPC, EDQUOT, EROFS) give a failure without remedy that is also the disk's.
  static Fallo del_sistema(int error);

  // A failure that another attempt cannot cure: retries end at once. Context phrases keep the mark.
  bool sin_remedio() const { return sin_remedio_; }
  Fallo marcar_sin_remedio() && {
    sin_remedio_ = true;
    return std::move(*this);
  }
  // The file system as a whole takes no more writes (full, over quota, read-only): any other file
  // on it would fail the same way. Context phrases keep the mark.
  bool del_disco() const { return del_disco_; }

  // The other end did not answer: the request failed in transport (a connection refused or reset,
  // a name not resolved, silence or a stall, too slow a body), before its head or after it. After
  // retries, set only when no attempt got an answer: the peer is taken as gone, and callers with
  // more of the same work stop. Context phrases keep the mark.
  bool sin_respuesta() const { return sin_respuesta_; }
  Fallo marcar_sin_respuesta(bool si = true) && {
    sin_respuesta_ = si;
    return std::move(*this);
  }

  // Wraps this failure in a context phrase; the phrase becomes the outermost message.
  Fallo contexto(std::string frase) && {
    cadena_.push_back(std::move(frase));
    return std::move(*this);
  }
  Fallo contexto(std::string frase) const& { return Fallo(*this).contexto(std::move(frase)); }

  // Plain form: the outermost message only.
  const std::string& plano() const { return cadena_.back(); }
  // Full form: the outermost message, then ": " and each cause in turn.
  std::string completo() const;
  // The root message (innermost).
  const std::string& raiz() const { return cadena_.front(); }
  // Messages from the outermost to the root.
  std::vector<std::string> mensajes() const { return {cadena_.rbegin(), cadena_.rend()}; }

  friend bool operator==(const Fallo&, const Fallo&) = default;

 private:
  std::vector<std::string> cadena_;  // root first, outermost last
  bool sin_remedio_ = false;
  bool sin_respuesta_ = false;
  bool del_disco_ = false;
};

template <class T>
using Resultado = std::expected<T, Fallo>;

inline std::unexpected<Fallo> fallo(std::string mensaje) { return std::unexpected(Fallo(std::move(mensaje))); }

// Adds a context phrase to the failure of a result, leaving a success untouched.
template <class T>
Resultado<T> con_contexto(Resultado<T>&& r, std::string frase) {
  if (!r) return std::unexpected(std::move(r.error()).contexto(std::move(frase)));
  return std::move(r);
}

}  // namespace mf
