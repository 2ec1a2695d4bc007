#pragma once
// State of the running application, owned by the UI thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mf/framework/aplicacion.hpp"
#include "mf/framework/contexto.hpp"
#include "mf/framework/tareas.hpp"

namespace mf::framework {

// Unreferences a GObject when the owner goes.
struct SoltarGObject {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, SoltarGObject>;

inline constexpr std::string_view esquema = "mf";
// The origin the embedded page is served from (not the depot: that is the engine's `Origen`).
inline constexpr std::string_view origen_pagina = "mf://localhost";

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GTexto = std::unique_ptr<char, GFree>;

struct Nucleo : std::enable_shared_from_this<Nucleo> {
  Contexto contexto;
  Despachador despachador;
  GtkWindow* ventana = nullptr;                           // null once destroyed
  WebKitWebView* vista = nullptr;                         // null once destroyed
  std::map<std::string, std::string> oyentes;             // listener id -> event name, for the current page
  std::map<std::string, std::string, std::less<>> hojas;  // style sheets as served, by key
  // The last primary press in the web view, from which a window move starts.
  struct Pulsacion {
    guint boton = 0;
    gint x = 0, y = 0;
    guint32 tiempo = 0;
  } pulsacion;

  // UI thread only.
  void emitir(const std::string& evento, const std::string& carga);
};

class Invoke;

// Handlers connected by the run (UI thread).
void al_pedir(WebKitURISchemeRequest* pedido, gpointer nucleo);  // the scheme: embedded assets
gboolean al_mensaje(WebKitUserContentManager*, JSCValue* mensaje, WebKitScriptMessageReply* respuesta,
                    gpointer nucleo);  // the bridge: gate, dispatcher, operations

// Runs a framework operation that passed the gate; false when the framework does not provide it.
bool operacion(Nucleo& n, std::string_view nombre, Invoke&& inv);

}  // namespace mf::framework
