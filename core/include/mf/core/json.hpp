#pragma once
// Strict JSON reader: pull-style over one byte buffer, with typed accessors.
//
// Grammar: RFC 8259 with nothing more. Blanks are space, tab, line feed and carriage return only
// (no byte-order mark, no comments). Strings have their escapes decoded and must be valid UTF-8.
//
// Failures are `json::Error` values: a message and the position where the reader stopped
// ("... at line L column C": lines from 1, columns count bytes from 1 within the line, 0 when
// nothing of the line has been read). The messages are those of the serde_json family
// ("missing field `seq`", "invalid type: null, expected a sequence", "EOF while parsing a value",
// "trailing characters", ...), since they reach users inside failure texts.
//
// Nesting budget: every object or array opened through `entrar_objeto`/`entrar_arreglo` takes one
// level while it is open; opening the 128th level at once fails with "recursion limit exceeded".
// `saltar` reads a value of any depth without recursion and without using the budget.
//
// Typical use (a record, see leer_registro below):
//   json::Lector l(bytes);
//   auto r = json::leer_registro(l, "BlockRef", campos, [&](std::size_t i) { ... l.leer_u32() ... });
//   if (r) r = l.fin();
//
// After a failure the reader must not be used again, with one exception: `describir` and
// `error_tipo` leave an object or array unread (nothing consumed), so it can still be skipped.
//
// A document too large to hold whole is read from `Ventanas`: the reader asks for the next window
// wherever the bytes it has run out, so values, errors and positions are those of the whole
// buffer whatever the window size; between two elements of an array (and of a skipped value) it
// hands back the bytes behind it, so a view from `leer_cadena_vista` or `siguiente_clave` must
// not be kept past the next `hay_elemento`.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mf::json {

struct Error {
  std::string mensaje;
  std::size_t linea = 0;  // 0: the message carries no position
  std::size_t columna = 0;

  // The message followed by " at line L column C" (the message alone when it has no position).
  std::string texto() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Res = std::expected<T, Error>;

// A document given a window at a time. Its bytes keep one address from the first window to the
// end of the reading: a further window only makes more of them available after those given.
class Ventanas {
 public:
  virtual ~Ventanas() = default;
  // The bytes available so far, from the document's first.
  virtual std::string_view disponibles() const = 0;
  // Makes more bytes available; false once the whole document is.
  virtual bool ampliar() = 0;
  // The reader will not look at the bytes before `hasta` again.
  virtual void soltar(std::size_t hasta) = 0;
  // Bytes read, at least, between two calls of `soltar`.
  virtual std::size_t lote() const { return std::size_t{1} << 20; }
};

// Kind of the next value, as told by its first byte.
enum class Tipo { objeto, arreglo, cadena, numero, booleano, nulo, fin, otro };

class Lector {
 public:
  static constexpr int kPresupuesto = 128;

  explicit Lector(std::string_view datos) : d_(datos) {}
  explicit Lector(Ventanas& ventanas) : d_(ventanas.disponibles()), fuente_(&ventanas), lote_(ventanas.lote()) {}

  // Skips blanks and tells the kind of the next value without reading it (`fin` at the end).
  Tipo mirar();

  // Typed values. A JSON value of another kind fails with
  // "invalid type: {found}, expected {u64|u32|a string|a boolean}".
  // u64/u32: only an integer without sign, fraction or exponent in range is accepted; a negative
  // integer (down to -2^63) or one above the type's range fails with
  // "invalid value: integer `{n}`, expected u32|u64"; a fraction, an exponent, "-0" or an integer
  // beyond the 64-bit ranges fails with "invalid type: floating point `{x}`, expected ...".
  Res<std::uint64_t> leer_u64();
  Res<std::uint32_t> leer_u32();
  Res<std::string> leer_cadena();
  // The same text as a view: of the document itself when the string holds no escape, else of the
  // reader's own buffer; valid until the next call on the reader.
  Res<std::string_view> leer_cadena_vista();

  // Reads one value of any kind and depth in full and drops it. Strings are checked for escapes
  // and control characters but their bytes are not decoded; numbers are checked for form only.
  Res<void> saltar();

  // After the document: only blanks may follow, else "trailing characters".
  Res<void> fin();

  // Objects. `entrar_objeto` consumes "{" (one level of budget); another value fails with
  // "invalid type: {found}, expected {esperado}". `siguiente_clave` gives the next key with its
  // escapes decoded (a view valid until the next call on the reader), or none at the closing "}",
  // which it leaves for `salir_objeto`. After a key, `dos_puntos` reads the ":" and then exactly one
  // value must be read (typed, `saltar`, or a nested container).
  Res<void> entrar_objeto(std::string_view esperado);
  Res<std::optional<std::string_view>> siguiente_clave();
  Res<void> dos_puntos();
  Res<void> salir_objeto();

  // Arrays. `hay_elemento` reads the separating comma and tells whether one more element follows;
  // at "]" it says no (repeatedly) and leaves the "]" for `salir_arreglo`, which fails with
  // "trailing characters" when elements remain.
  Res<void> entrar_arreglo(std::string_view esperado);
  Res<bool> hay_elemento();
  Res<void> salir_arreglo();

  // Description of the next value as type errors write it: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"x\"" (quoted form), "sequence", "map".
  // Scalars are read; an object or array is left unread. Malformed input gives its syntax error.
  Res<std::string> describir();

  // "invalid type: {found}, expected {esperado}" for the next value, positioned after the scalar
  // read (before an object or array); at the end of the buffer "EOF while parsing a value".
  Error error_tipo(std::string_view esperado);

  // A record-level failure (missing or duplicate field, wrong length) positioned as the reader of
  // the enclosing object or array would close it: blanks skipped, the closing byte read if there.
  Error error_al_cerrar_objeto(std::string mensaje);
  Error error_al_cerrar_arreglo(std::string mensaje);

  // Positions: `error_aqui` at the last byte read, `error_delante` at the next byte.
  Error error_aqui(std::string mensaje) const;
  Error error_delante(std::string mensaje) const;

 private:
  struct Numero {
    enum class Clase { sin_signo, con_signo, real } clase;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  void blancos();
  // Whether the byte at `k` exists, after asking the source for the windows up to it.
  bool hay(std::size_t k) { return __builtin_expect(k < d_.size(), 1) || ampliar_hasta(k); }
  [[gnu::cold, gnu::noinline]] bool ampliar_hasta(std::size_t k);
  int mirar_byte() { return hay(i_) ? static_cast<unsigned char>(d_[i_]) : -1; }
  // Between two elements: no view into the document is in use, so what lies behind can go.
  void soltar_atras() {
    if (fuente_ != nullptr && i_ - base_ >= lote_) soltar_hasta_aqui();
  }
  void soltar_hasta_aqui();
  void tramo();
  [[gnu::cold, gnu::noinline]] void tramo_en_ventanas();
  Error error_en(std::size_t indice, std::string mensaje) const;
  Res<void> ident(std::string_view resto);
  Res<Numero> numero(bool positivo, bool solo_forma);
  Res<Numero> numero_siguiente(bool solo_forma);
  std::optional<std::uint64_t> entero_corto();
  Res<std::string_view> cadena(std::string& aux);
  Res<void> cadena_en(std::string& destino);
  Res<void> saltar_cadena();
  Res<void> escape(std::string* destino);
  Res<std::uint16_t> hex4();
  Res<void> abrir(char apertura, std::string_view esperado);
  Res<void> clave_y_dos_puntos_saltados();

  std::string_view d_;
  std::size_t i_ = 0;
  Ventanas* fuente_ = nullptr;
  std::size_t lote_ = 0;
  // Bytes handed back to the source end at `base_`; the lines before it are counted here.
  std::size_t base_ = 0;
  std::size_t linea_base_ = 1;
  std::size_t inicio_linea_base_ = 0;
  int restante_ = kPresupuesto;
  std::bitset<kPresupuesto + 1> primero_;  // per open level: no element or key read yet
  std::string clave_;
  std::string aux_;
};

// A field of a record, in declaration order.
struct Campo {
  std::string_view nombre;
  bool opcional = false;
};

// Reads a record named `nombre` (e.g. "BlockRef") in either form:
// - object "{...}": keys in any order, matched byte for byte after decoding; a field met twice
//   fails with "duplicate field `f`" before its value is read; keys naming no field are skipped;
//   at "}" the first absent required field in declaration order fails with "missing field `f`".
// - array "[...]": the field values in declaration order; too few (required ones missing) fails
//   with "invalid length n, expected struct X with N elements"; too many with "trailing characters".
// Any other value fails with "invalid type: {found}, expected struct X".
// `leer_campo(i)` reads the value of field i and returns Res<void>. At most 64 fields.
template <class F>
Res<void> leer_registro(Lector& l, std::string_view nombre, std::span<const Campo> campos, F&& leer_campo) {
  const Tipo tipo = l.mirar();
  if (tipo == Tipo::objeto) {
    if (auto r = l.entrar_objeto({}); !r) return r;
    std::uint64_t vistos = 0;
    for (;;) {
      auto clave = l.siguiente_clave();
      if (!clave) return std::unexpected(std::move(clave.error()));
      if (!*clave) break;
      std::size_t i = 0;
      while (i < campos.size() && campos[i].nombre != **clave) ++i;
      if (i < campos.size() && (vistos >> i & 1))
        return std::unexpected(l.error_al_cerrar_objeto("duplicate field `" + std::string(campos[i].nombre) + "`"));
      if (auto r = l.dos_puntos(); !r) return r;
      if (i == campos.size()) {
        if (auto r = l.saltar(); !r) return r;
        continue;
      }
      vistos |= std::uint64_t{1} << i;
      if (auto r = leer_campo(i); !r) return r;
    }
    for (std::size_t i = 0; i < campos.size(); ++i)
      if (!(vistos >> i & 1) && !campos[i].opcional)
        return std::unexpected(l.error_al_cerrar_objeto("missing field `" + std::string(campos[i].nombre) + "`"));
    return l.salir_objeto();
  }
  if (tipo == Tipo::arreglo) {
    if (auto r = l.entrar_arreglo({}); !r) return r;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      auto hay = l.hay_elemento();
      if (!hay) return std::unexpected(std::move(hay.error()));
      if (!*hay) {
        if (campos[i].opcional) continue;
        return std::unexpected(l.error_al_cerrar_arreglo("invalid length " + std::to_string(i) + ", expected struct " +
                                                         std::string(nombre) + " with " +
                                                         std::to_string(campos.size()) + " elements"));
      }
      if (auto r = leer_campo(i); !r) return r;
    }
    return l.salir_arreglo();
  }
  return std::unexpected(l.error_tipo("struct " + std::string(nombre)));
}

// Reads a JSON array ("invalid type: {found}, expected a sequence" otherwise), calling
// `leer_elemento()` (returning Res<void>) once per element, in order.
template <class F>
Res<void> leer_lista(Lector& l, F&& leer_elemento) {
  if (l.mirar() != Tipo::arreglo) return std::unexpected(l.error_tipo("a sequence"));
  if (auto r = l.entrar_arreglo({}); !r) return r;
  for (;;) {
    auto hay = l.hay_elemento();
    if (!hay) return std::unexpected(std::move(hay.error()));
    if (!*hay) break;
    if (auto r = leer_elemento(); !r) return r;
  }
  return l.salir_arreglo();
}

// Reads a JSON object as a map ("invalid type: {found}, expected a map" otherwise), calling
// `leer_entrada(std::string clave)` (returning Res<void>) with each key, positioned at its value.
// A key given twice is passed twice; the caller decides (a map keeps the later value).
template <class F>
Res<void> leer_mapa(Lector& l, F&& leer_entrada) {
  if (l.mirar() != Tipo::objeto) return std::unexpected(l.error_tipo("a map"));
  if (auto r = l.entrar_objeto({}); !r) return r;
  for (;;) {
    auto clave = l.siguiente_clave();
    if (!clave) return std::unexpected(std::move(clave.error()));
    if (!*clave) break;
    std::string nombre(**clave);
    if (auto r = l.dos_puntos(); !r) return r;
    if (auto r = leer_entrada(std::move(nombre)); !r) return r;
  }
  return l.salir_objeto();
}

// Reads a whole document as one value with `leer(Lector&)` (returning Res<T>); only blanks may
// follow. The document is a buffer or `Ventanas`.
template <class T, class D, class F>
Res<T> leer_documento(D&& datos, F&& leer) {
  Lector l(std::forward<D>(datos));
  Res<T> r = leer(l);
  if (!r) return r;
  if (auto f = l.fin(); !f) return std::unexpected(std::move(f.error()));
  return r;
}

// Argument reading for the page's commands: argument `clave` of a document that should be a JSON
// object, as text. A key given twice counts with its later value. The document is read whole: a
// malformed one fails as it would for any other reading, with the reader's text.
struct ErrorArgumento {
  bool falta = false;   // the key is absent, or the document is well-formed but not an object
  std::string mensaje;  // otherwise: "invalid type: {found}, expected a string" (no position), or
                        // the reader's syntax error ("... at line L column C")
};
std::expected<std::string, ErrorArgumento> argumento_cadena(std::string_view documento, std::string_view clave);

}  // namespace mf::json
