#pragma once
// The permission gate: the catalogue of framework operations, the page grant, and the decision taken
// for every call of the page before it runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf::framework {

// ---- Catalogue (generated data; the gate itself only needs the grant) ----

struct ReglaAcceso {
  std::string_view identificador;  // "allow-start-dragging", "deny-set-title"
  std::span<const std::string_view> permite;
  std::span<const std::string_view> niega;
};

struct ConjuntoReglas {
  std::string_view identificador;  // "default"
  std::string_view descripcion;
  std::span<const std::string_view> miembros;
};

struct ReglasArea {
  std::string_view clave;  // "core:window"
  std::optional<ConjuntoReglas> por_defecto;
  std::span<const ReglaAcceso> reglas;  // sorted by identifier
};

// Areas sorted by key.
using CatalogoAcceso = std::span<const ReglasArea>;

// ---- Grant ----

enum class TipoOrigen { local, remoto };

// Where a call comes from: the page served from the embedded assets, or another address.
struct OrigenLlamada {
  TipoOrigen tipo = TipoOrigen::local;
  std::string_view patron;  // remote entries: address pattern; calls: the page's address
};

struct EntradaConcesion {
  OrigenLlamada origen;
  std::span<const std::string_view> patrones_ventana;
  std::span<const std::string_view> patrones_webview;
};

struct ClaveConcesion {
  std::string_view comando;  // "plugin:window|close"
  std::span<const EntradaConcesion> entradas;
};

// The grant as data: keys sorted by command name.
struct ConcesionDatos {
  std::span<const ClaveConcesion> permitidos;
  std::span<const ClaveConcesion> denegados;
  bool revisa_propios = false;
};

// A label pattern with shell-style wildcards: "*" any run, "?" one character, "[...]" a class.
class PatronEtiqueta {
 public:
  static Resultado<PatronEtiqueta> compilar(std::string_view patron);
  bool coincide(std::string_view etiqueta) const;

 private:
  std::string patron_;
};

// The grant with its label patterns compiled: built once with the context, read-only afterwards.
class Concesion {
 public:
  static Resultado<Concesion> compilar(const ConcesionDatos& datos);

  // The entries that admit the call, in stored order; empty means no access.
  std::vector<const EntradaConcesion*> resolver(std::string_view comando, std::string_view ventana,
                                                std::string_view webview, const OrigenLlamada& origen) const;
  bool revisa_propios() const { return datos_.revisa_propios; }
  const ConcesionDatos& datos() const { return datos_; }

 private:
  struct Compilada {
    std::vector<PatronEtiqueta> ventana, webview;
  };
  ConcesionDatos datos_;
  // Compiled patterns of `permitidos`, entry by entry in the same order.
  std::vector<std::vector<Compilada>> patrones_;
};

// What the gate does with one call.
enum class Paso {
  propio,     // to the program's dispatcher, without a lookup
  operacion,  // to a framework operation, with the matching entries
  rechazo,    // "Command {} not allowed by ACL"
};

struct Decision {
  Paso paso;
  std::vector<const EntradaConcesion*> entradas;
};

Decision decidir(const Concesion& concesion, std::string_view comando, std::string_view ventana,
                 std::string_view webview, const OrigenLlamada& origen);

// "plugin:window|close" -> "close"; nothing for a name without "|".
std::optional<std::string_view> operacion_de(std::string_view comando);

std::string texto_no_permitido(std::string_view comando);   // "Command {} not allowed by ACL"
std::string texto_no_encontrado(std::string_view comando);  // "Command {} not found"

}  // namespace mf::framework
