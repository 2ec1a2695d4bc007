// The window, its web view, the custom scheme that serves the embedded assets, the script bridge with
// its gate, the framework operations and the events.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cadena_json.hpp"
#include "mf/framework/acceso.hpp"
#include "mf/framework/aplicacion.hpp"
#include "mf/framework/contexto.hpp"
#include "mf/framework/csp.hpp"
#include "mf/framework/invoke.hpp"
#include "nucleo.hpp"
#include "puente_js.hpp"

namespace mf::framework {

namespace {

constexpr std::string_view esquema = "mf";
constexpr std::string_view origen_local = "mf://localhost";

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GTexto = std::unique_ptr<char, GFree>;

// ---- Replies ----

class CanalWebKit final : public CanalRespuesta {
 public:
  CanalWebKit(WebKitScriptMessageReply* r, JSCContext* c) : respuesta_(webkit_script_message_reply_ref(r)) {
    contexto_.reset(JSC_CONTEXT(g_object_ref(c)));
  }
  ~CanalWebKit() override {
    if (!respuesta_) return;
    // Never answered (an abandoned task): let go of WebKit's objects on the UI thread.
    en_hilo_ui([r = std::move(respuesta_), c = std::move(contexto_)] {});
  }
  void resolver(std::string json) override { completar(std::move(json), true); }
  void rechazar(std::string json) override { completar(std::move(json), false); }

 private:
  struct SoltarRespuesta {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  using Respuesta = std::unique_ptr<WebKitScriptMessageReply, SoltarRespuesta>;

  void completar(std::string json, bool bien) {
    if (hecho_.exchange(true)) return;
    en_hilo_ui([r = std::move(respuesta_), c = std::move(contexto_), json = std::move(json), bien] {
      if (bien) {
        GPtr<JSCValue> v(jsc_value_new_string(c.get(), json.c_str()));
        webkit_script_message_reply_return_value(r.get(), v.get());
      } else {
        webkit_script_message_reply_return_error_message(r.get(), json.c_str());
      }
    });
  }

  std::atomic<bool> hecho_{false};
  Respuesta respuesta_;
  GPtr<JSCContext> contexto_;
};

// ---- Framework operations ----

bool nombre_evento_valido(std::string_view e) {
  if (e.empty()) return false;
  for (char c : e)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void alternar_maximizado(Nucleo& n) {
  // A window that cannot be resized is not maximised either.
  if (!n.ventana || !gtk_window_get_resizable(n.ventana)) return;
  if (gtk_window_is_maximized(n.ventana))
    gtk_window_unmaximize(n.ventana);
  else
    gtk_window_maximize(n.ventana);
}

void empezar_arrastre(Nucleo& n) {
  if (!n.ventana || n.pulsacion.boton == 0) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(n.ventana));
  if (!gw) return;
  // Only while the button that pressed is still down: a late call must not start a move on its own.
  GdkSeat* asiento = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkModifierType estado{};
  gdk_window_get_device_position(gw, gdk_seat_get_pointer(asiento), nullptr, nullptr, &estado);
  if (!(estado & (GDK_BUTTON1_MASK << (n.pulsacion.boton - 1)))) return;
  gtk_window_begin_move_drag(n.ventana, static_cast<gint>(n.pulsacion.boton), n.pulsacion.x, n.pulsacion.y,
                             n.pulsacion.tiempo);
}

// Runs a framework operation that passed the gate; false when the framework does not provide it.
bool operacion(Nucleo& n, std::string_view nombre, Invoke&& inv) {
  if (nombre == "listen") {
    auto evento = inv.texto("event");
    if (!evento) return inv.rechazar(evento.error()), true;
    auto id = inv.texto("handler");
    if (!id) return inv.rechazar(id.error()), true;
    if (!nombre_evento_valido(*evento))
      return inv.rechazar(fmt::format("nombre de evento no válido: «{}»", *evento)), true;
    n.oyentes[*id] = *evento;
    inv.responder(cadena_json(*id));
  } else if (nombre == "unlisten") {
    auto id = inv.texto("eventId");
    if (!id) return inv.rechazar(id.error()), true;
    n.oyentes.erase(*id);
    inv.responder("null");
  } else if (nombre == "close") {
    inv.responder("null");
    if (n.ventana) gtk_window_close(n.ventana);
  } else if (nombre == "minimize") {
    if (n.ventana) gtk_window_iconify(n.ventana);
    inv.responder("null");
  } else if (nombre == "start_dragging") {
    empezar_arrastre(n);
    inv.responder("null");
  } else if (nombre == "internal_toggle_maximize" || nombre == "toggle_maximize") {
    alternar_maximizado(n);
    inv.responder("null");
  } else {
    return false;
  }
  return true;
}

// ---- The bridge ----

std::string texto_de(JSCValue* obj, const char* propiedad) {
  GPtr<JSCValue> v(jsc_value_object_get_property(obj, propiedad));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GTexto t(jsc_value_to_string(v.get()));
  return t ? std::string(t.get()) : std::string();
}

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* mensaje, WebKitScriptMessageReply* respuesta, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  auto canal = std::make_shared<CanalWebKit>(respuesta, jsc_value_get_context(mensaje));
  if (!jsc_value_is_object(mensaje)) {
    canal->rechazar(cadena_json("mensaje del puente no válido"));
    return TRUE;
  }
  std::string comando = texto_de(mensaje, "cmd");
  std::string origen = texto_de(mensaje, "origen");

  Carga carga = CargaJson{"{}"};
  GPtr<JSCValue> bytes(jsc_value_object_get_property(mensaje, "bytes"));
  if (bytes && jsc_value_is_array(bytes.get())) {
    CargaBytes b;
    GPtr<JSCValue> largo(jsc_value_object_get_property(bytes.get(), "length"));
    auto total = static_cast<guint>(jsc_value_to_int32(largo.get()));
    for (guint i = 0; i < total; ++i) {
      GPtr<JSCValue> e(jsc_value_object_get_property_at_index(bytes.get(), i));
      b.push_back(static_cast<std::uint8_t>(jsc_value_to_int32(e.get())));
    }
    carga = std::move(b);
  } else {
    carga = CargaJson{texto_de(mensaje, "args")};
  }

  // The local page: it says it is ours, and the view really shows our scheme.
  const char* uri = n.vista ? webkit_web_view_get_uri(n.vista) : nullptr;
  std::string prefijo = std::string(origen_local) + "/";
  bool local = origen == origen_local && uri && std::string_view(uri).starts_with(prefijo);
  OrigenLlamada llamada{local ? TipoOrigen::local : TipoOrigen::remoto, origen};

  const std::string& etiqueta = n.contexto.ventana.etiqueta;
  auto decision = decidir(n.contexto.concesion, comando, etiqueta, etiqueta, llamada);
  Invoke inv(comando, std::move(carga), canal, Aplicacion(n.shared_from_this()));
  switch (decision.paso) {
    case Paso::rechazo:
      canal->rechazar(cadena_json(texto_no_permitido(comando)));
      break;
    case Paso::propio:
      if (!n.despachador || !n.despachador(std::move(inv))) canal->rechazar(cadena_json(texto_no_encontrado(comando)));
      break;
    case Paso::operacion: {
      auto nombre = operacion_de(comando).value_or(comando);
      Invoke op(std::string(nombre), Carga(inv.carga()), canal, inv.aplicacion());
      if (!operacion(n, nombre, std::move(op))) canal->rechazar(cadena_json(texto_no_encontrado(nombre)));
      break;
    }
  }
  return TRUE;
}

// ---- The scheme ----

void al_pedir(WebKitURISchemeRequest* pedido, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  const char* uri = webkit_uri_scheme_request_get_uri(pedido);
  GTexto ruta(g_uri_unescape_string(webkit_uri_scheme_request_get_path(pedido), nullptr));
  std::string clave = ruta ? ruta.get() : "";
  if (clave.empty() || clave == "/") clave = "/" + n.contexto.ventana.pagina;
  std::optional<std::string> contenido;
  if (std::string_view(uri).starts_with(std::string(origen_local) + "/")) contenido = n.contexto.activos.leer(clave);

  GPtr<GInputStream> flujo;
  gint64 largo = 0;
  if (contenido) {
    largo = static_cast<gint64>(contenido->size());
    GBytes* b = g_bytes_new(contenido->data(), contenido->size());
    flujo.reset(g_memory_input_stream_new_from_bytes(b));
    g_bytes_unref(b);
  } else {
    flujo.reset(g_memory_input_stream_new());
  }
  GPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(flujo.get(), largo));
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (contenido) {
    auto tipo = tipo_contenido(clave);
    webkit_uri_scheme_response_set_content_type(resp.get(), std::string(tipo).c_str());
    if (tipo == "text/html") {
      auto politica = politica_con_hashes(n.contexto.politica, n.contexto.activos.hashes_de_pagina(clave));
      soup_message_headers_append(cabeceras, "Content-Security-Policy", politica.c_str());
    }
  } else {
    webkit_uri_scheme_response_set_status(resp.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(resp.get(), "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(resp.get(), cabeceras);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(pedido, resp.get());
}

// ---- Navigation and window life ----

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
  switch (tipo) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (uri.starts_with(std::string(origen_local) + "/") || uri == "about:blank")
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean al_pulsar(GtkWidget*, GdkEventButton* e, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS)
    n.pulsacion = {e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
  return FALSE;
}

void al_cargar(WebKitWebView*, WebKitLoadEvent evento, gpointer datos) {
  // A new document has its own listeners.
  if (evento == WEBKIT_LOAD_STARTED) static_cast<Nucleo*>(datos)->oyentes.clear();
}

void al_destruir(GtkWidget*, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  n.vista = nullptr;
  n.ventana = nullptr;
  n.oyentes.clear();
  gtk_main_quit();
}

}  // namespace

// ---- Shared pieces ----

void en_hilo_ui(std::move_only_function<void()> f) {
  GMainContext* principal = g_main_context_default();
  if (g_main_context_is_owner(principal)) {
    f();
    return;
  }
  using Trabajo = std::move_only_function<void()>;
  auto trabajo = std::make_unique<Trabajo>(std::move(f));
  GSource* fuente = g_idle_source_new();
  g_source_set_priority(fuente, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      fuente,
      [](gpointer d) -> gboolean {
        (*static_cast<Trabajo*>(d))();
        return G_SOURCE_REMOVE;
      },
      trabajo.release(), [](gpointer d) { std::unique_ptr<Trabajo>(static_cast<Trabajo*>(d)); });
  g_source_attach(fuente, principal);
  g_source_unref(fuente);
}

void Nucleo::emitir(const std::string& evento, const std::string& carga) {
  if (!vista) return;
  bool escucha = false;
  for (const auto& [id, e] : oyentes) escucha = escucha || e == evento;
  if (!escucha) return;
  auto valido = [](const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)
               ? s
               : std::string(GTexto(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()))).get());
  };
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(valido(evento).c_str()));
  g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(valido(carga).c_str()));
  webkit_web_view_call_async_javascript_function(
      vista, "window.__MARCO_INTERNO__ && window.__MARCO_INTERNO__.despachar(e, p);", -1, g_variant_builder_end(&b),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Resultado<void> Aplicacion::emit(std::string_view evento, std::string json) const {
  if (!nucleo_) return {};
  en_hilo_ui([n = nucleo_, e = std::string(evento), j = std::move(json)] { n->emitir(e, j); });
  return {};
}

Constructor::Constructor() : despachador_([](Invoke&&) { return false; }) {}

Constructor& Constructor::invoke_handler(Despachador despachador) {
  despachador_ = std::move(despachador);
  return *this;
}

Resultado<void> Constructor::run(Contexto contexto) && {
  if (!gtk_init_check(nullptr, nullptr)) return fallo("no se pudo abrir la pantalla (GTK)");

  auto n = std::make_shared<Nucleo>();
  n->contexto = std::move(contexto);
  n->despachador = std::move(despachador_);
  const auto& cv = n->contexto.ventana;
  g_set_prgname(n->contexto.nombre_paquete.c_str());
  g_set_application_name(n->contexto.nombre_producto.c_str());

  // Web context: our scheme, the sandbox, and a cache sized for one local page.
  GPtr<WebKitWebContext> web(webkit_web_context_new());
  webkit_web_context_set_sandbox_enabled(web.get(), TRUE);
  webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web.get(), std::string(esquema).c_str(), al_pedir, n.get(), nullptr);

  GPtr<WebKitUserContentManager> contenido(webkit_user_content_manager_new());
  if (n->contexto.api_global) {
    WebKitUserScript* guion =
        webkit_user_script_new(std::string(guion_puente).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido.get(), guion);
    webkit_user_script_unref(guion);
  }
  std::string senal = fmt::format("script-message-with-reply-received::{}", nombre_canal);
  g_signal_connect(contenido.get(), senal.c_str(), G_CALLBACK(al_mensaje), n.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          contenido.get(), std::string(nombre_canal).c_str(), nullptr))
    return fallo("no se pudo registrar el canal de mensajes de la página");

  GPtr<WebKitSettings> ajustes(webkit_settings_new());
  webkit_settings_set_enable_javascript(ajustes.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes.get(), FALSE);
  webkit_settings_set_enable_developer_extras(ajustes.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(ajustes.get(), FALSE);

  auto* vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                             contenido.get(), "settings", ajustes.get(), nullptr));
  n->vista = vista;
  g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), n.get());
  g_signal_connect(vista, "button-press-event", G_CALLBACK(al_pulsar), n.get());
  g_signal_connect(vista, "load-changed", G_CALLBACK(al_cargar), n.get());

  auto* ventana = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  n->ventana = ventana;
  gtk_window_set_title(ventana, cv.titulo.c_str());
  gtk_window_set_decorated(ventana, cv.decoraciones);
  gtk_window_set_resizable(ventana, cv.redimensionable);
  gtk_window_set_deletable(ventana, cv.cerrable);
  gtk_window_set_accept_focus(ventana, TRUE);
  gtk_window_set_focus_on_map(ventana, cv.enfocada);
  gtk_window_set_default_size(ventana, cv.ancho, cv.alto);
  if (cv.ancho_minimo > 0 || cv.alto_minimo > 0) {
    GdkGeometry g{};
    g.min_width = cv.ancho_minimo;
    g.min_height = cv.alto_minimo;
    gtk_window_set_geometry_hints(ventana, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // A window that cannot be resized takes its content's request as its size.
  if (!cv.redimensionable) gtk_widget_set_size_request(GTK_WIDGET(vista), cv.ancho, cv.alto);
  if (cv.centrada) gtk_window_set_position(ventana, GTK_WIN_POS_CENTER);
  GBytes* pixeles = g_bytes_new_static(n->contexto.icono.data(), n->contexto.icono.size());
  GPtr<GdkPixbuf> icono(gdk_pixbuf_new_from_bytes(pixeles, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4));
  g_bytes_unref(pixeles);
  gtk_window_set_icon(ventana, icono.get());
  g_signal_connect(ventana, "destroy", G_CALLBACK(al_destruir), n.get());
  gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));

  std::string inicio = fmt::format("{}/{}", origen_local, cv.pagina);
  webkit_web_view_load_uri(vista, inicio.c_str());
  if (cv.visible) {
    gtk_widget_show_all(GTK_WIDGET(ventana));
    if (cv.enfocada) gtk_window_present(ventana);
  }

  gtk_main();

  // The window is gone: end here, abandoning whatever tasks still run.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace mf::framework
