#include "mf/app/despachador.hpp"

#include "mf/app/comandos.hpp"
#include "mf/core/formato.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::app {

namespace {

std::string cadena(std::string_view t) {
  std::string s;
  escribir_cadena_json(s, t);
  return s;
}
std::string booleano(bool b) { return b ? "true" : "false"; }
std::string cadena_o_null(const std::optional<std::string>& t) { return t ? cadena(*t) : "null"; }

constexpr ComandoConocido espacio{"espacio", Ejecucion::inmediata};
constexpr ComandoConocido instala{"instala", Ejecucion::tarea};
constexpr ComandoConocido consulta{"consulta", Ejecucion::tarea};
constexpr ComandoConocido lanza_hub{"lanza_hub", Ejecucion::inmediata};
constexpr ComandoConocido abre_carpeta{"abre_carpeta", Ejecucion::inmediata};
constexpr ComandoConocido elige_carpeta{"elige_carpeta", Ejecucion::tarea};
constexpr ComandoConocido destino_propuesto{"destino_propuesto", Ejecucion::inmediata};

// Reads one text argument; on failure rejects the call and says so.
template <class F>
void con_texto(const framework::Invoke& inv, std::string_view clave, F&& cuerpo) {
  auto arg = inv.texto(clave);
  if (!arg) return inv.rechazar(arg.error());
  cuerpo(*arg);
}

void ejecutar(const ComandoConocido& c, framework::Invoke&& inv) {
  if (&c == &espacio)
    return con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(a_json(comandos::espacio(dir))); });
  if (&c == &lanza_hub)
    return con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(booleano(comandos::lanza_hub(dir))); });
  if (&c == &abre_carpeta)
    return con_texto(inv, "dir", [&](const std::string& dir) {
      comandos::abre_carpeta(dir);
      inv.responder("null");
    });
  if (&c == &destino_propuesto) return inv.responder(cadena(comandos::destino_propuesto()));

  // The slow ones: the whole call moves into a task; nothing is read on the UI thread.
  framework::lanzar_tarea([&c, inv = std::move(inv)]() {
    if (&c == &consulta)
      return con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(a_json(comandos::consulta(dir))); });
    if (&c == &elige_carpeta)
      return con_texto(inv, "actual", [&](const std::string& actual) {
        inv.responder(cadena_o_null(comandos::elige_carpeta(actual)));
      });
    // instala: the application handle, then "dir", then "idioma".
    const framework::Aplicacion& app = inv.aplicacion();
    con_texto(inv, "dir", [&](const std::string& dir) {
      con_texto(inv, "idioma", [&](const std::string& idioma) {
        auto r = comandos::instala(app, dir, idioma);
        if (r)
          inv.responder(booleano(*r));
        else
          inv.rechazar(r.error());
      });
    });
  });
}

}  // namespace

const ComandoConocido* buscar_comando(std::string_view nombre) {
  const ComandoConocido* candidato = nullptr;
  switch (nombre.size()) {
    case 7:
      candidato = nombre[0] == 'e' ? &espacio : &instala;
      break;
    case 8:
      candidato = &consulta;
      break;
    case 9:
      candidato = &lanza_hub;
      break;
    case 12:
      candidato = &abre_carpeta;
      break;
    case 13:
      candidato = &elige_carpeta;
      break;
    case 17:
      candidato = &destino_propuesto;
      break;
    default:
      return nullptr;
  }
  return nombre == candidato->nombre ? candidato : nullptr;
}

bool invoke_handler(framework::Invoke&& invoke) {
  const ComandoConocido* c = buscar_comando(invoke.comando());
  if (!c) return false;
  ejecutar(*c, std::move(invoke));
  return true;
}

}  // namespace mf::app
