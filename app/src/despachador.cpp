#include "mf/app/despachador.hpp"

#include <algorithm>
#include <iterator>

#include "mf/app/comandos.hpp"
#include "mf/core/formato.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::app {

namespace {

std::string booleano(bool b) { return b ? "true" : "false"; }
std::string cadena_o_null(const std::optional<std::string>& t) { return t ? cadena_json(*t) : "null"; }

// Reads one text argument; on failure rejects the call and says so.
template <class F>
void con_texto(const framework::Invoke& inv, std::string_view clave, F&& cuerpo) {
  auto arg = inv.texto(clave);
  if (!arg) return inv.rechazar(arg.error());
  cuerpo(*arg);
}

// The seven commands: name, where they run, and the handler that reads the arguments, runs the
// body and completes the call. A task's handler runs on its task thread, the others on the UI
// thread before the dispatcher returns.
constexpr ComandoConocido comandos_conocidos[] = {
    {"espacio", Ejecucion::inmediata,
     [](const framework::Invoke& inv) {
       con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(a_json(comandos::espacio(dir))); });
     }},
    {"instala", Ejecucion::tarea,
     [](const framework::Invoke& inv) {
       // The application handle, then "dir", then "idioma".
       const framework::Aplicacion& app = inv.aplicacion();
       con_texto(inv, "dir", [&](const std::string& dir) {
         con_texto(inv, "idioma", [&](const std::string& idioma) {
           auto r = comandos::instala(app, dir, idioma);
           if (r)
             inv.responder(booleano(*r));
           else
             inv.rechazar(r.error().completo());
         });
       });
     }},
    {"consulta", Ejecucion::tarea,
     [](const framework::Invoke& inv) {
       con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(a_json(comandos::consulta(dir))); });
     }},
    {"lanza_hub", Ejecucion::inmediata,
     [](const framework::Invoke& inv) {
       con_texto(inv, "dir", [&](const std::string& dir) { inv.responder(booleano(comandos::lanza_hub(dir))); });
     }},
    {"abre_carpeta", Ejecucion::inmediata,
     [](const framework::Invoke& inv) {
       con_texto(inv, "dir", [&](const std::string& dir) {
         comandos::abre_carpeta(dir);
         inv.responder("null");
       });
     }},
    {"elige_carpeta", Ejecucion::tarea,
     [](const framework::Invoke& inv) {
       con_texto(inv, "actual",
                 [&](const std::string& actual) { inv.responder(cadena_o_null(comandos::elige_carpeta(actual))); });
     }},
    // Reads nothing: whatever payload comes is ignored.
    {"destino_propuesto", Ejecucion::inmediata,
     [](const framework::Invoke& inv) { inv.responder(cadena_json(comandos::destino_propuesto())); }},
};

}  // namespace

const ComandoConocido* buscar_comando(std::string_view nombre) {
  const auto* c = std::ranges::find(comandos_conocidos, nombre, &ComandoConocido::nombre);
  return c == std::end(comandos_conocidos) ? nullptr : c;
}

bool invoke_handler(framework::Invoke&& invoke) {
  const ComandoConocido* c = buscar_comando(invoke.comando());
  if (!c) return false;
  if (c->ejecucion == Ejecucion::inmediata) {
    c->manejar(invoke);
  } else {
    // The whole call moves into the task: nothing is read on the UI thread.
    framework::lanzar_tarea([c, inv = std::move(invoke)] { c->manejar(inv); });
  }
  return true;
}

}  // namespace mf::app
