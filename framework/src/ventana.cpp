// The window and its web view, created from the context, and the message loop.
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "mf/core/proceso.hpp"
#include "mf/framework/aplicacion.hpp"
#include "mf/framework/contexto.hpp"
#include "mf/framework/fuentes.hpp"
#include "mf/framework/idiomas.hpp"
#include "mf/framework/invoke.hpp"
#include "nucleo.hpp"
#include "puente_js.hpp"

namespace mf::framework {

namespace {

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
  switch (tipo) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (uri.starts_with(std::string(origen_pagina) + "/") || uri == "about:blank")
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

// The window and the view show the page's ground from the start, not the theme's light grey.
void pintar_fondo(GtkWindow* ventana, WebKitWebView* vista, Color c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(vista, &rgba);
  GPtr<GtkCssProvider> css(gtk_css_provider_new());
  auto regla = fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", c.r, c.g, c.b);
  gtk_css_provider_load_from_data(css.get(), regla.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(ventana)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void al_destruir(GtkWidget*, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  n.vista = nullptr;
  n.ventana = nullptr;
  n.oyentes.clear();
  gtk_main_quit();
}

// A signal that asks the program to end (SIGTERM and SIGHUP at logout, Ctrl+C) ends it as the close
// button does: the window goes, the loop ends and what follows the loop runs. GLib's handler only
// wakes the loop; this runs there. Later signals, also while the program ends, change nothing: a
// logout sends SIGHUP right after SIGTERM, and the default action would cut the end short.
gboolean al_senal(gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  if (n.ventana) gtk_widget_destroy(GTK_WIDGET(n.ventana));  // once gone, the loop is already ending
  return G_SOURCE_CONTINUE;
}

// Takes the ending signals from before any process of the web view starts; an early failure gives
// them back their default action. One ignored at start stays ignored (nohup, a script's background
// job), as it would have without this.
class SenalesDeFin {
 public:
  explicit SenalesDeFin(Nucleo* n) {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction actual {};
      if (::sigaction(s, nullptr, &actual) == 0 && actual.sa_handler == SIG_IGN) continue;
      fuentes_.push_back(g_unix_signal_add(s, al_senal, n));
    }
  }
  SenalesDeFin(const SenalesDeFin&) = delete;
  SenalesDeFin& operator=(const SenalesDeFin&) = delete;
  ~SenalesDeFin() {
    for (guint f : fuentes_) g_source_remove(f);
  }

 private:
  std::vector<guint> fuentes_;
};

// The page's style sheets with the font names this machine lacks taken out (see fuentes.hpp).
std::map<std::string, std::string, std::less<>> hojas_de_la_pagina(const ConjuntoActivos& activos) {
  std::vector<std::string> claves, hojas;
  for (const auto& a : activos.activos)
    if (tipo_contenido(a.clave) == "text/css")
      if (auto hoja = activos.leer(a.clave)) {
        claves.emplace_back(a.clave);
        hojas.push_back(std::move(*hoja));
      }
  hojas = hojas_para_esta_maquina(hojas);
  std::map<std::string, std::string, std::less<>> por_clave;
  for (std::size_t i = 0; i < claves.size(); ++i) por_clave.emplace(std::move(claves[i]), std::move(hojas[i]));
  return por_clave;
}

// WebKit gives each sandboxed process a folder $XDG_RUNTIME_DIR/.flatpak/webkit-<pid>-<n> that
// tells the desktop portals who is calling. This program ends without tearing the web view down,
// and the folders stayed, two a run: this program's go here, and the parents when they are empty.
void quitar_carpetas_del_sandbox() {
  const char* run = g_get_user_runtime_dir();
  if (run == nullptr || *run == '\0') return;
  namespace fs = std::filesystem;
  const fs::path flatpak = fs::path(run) / ".flatpak";
  const std::string prefijo = fmt::format("webkit-{}-", ::getpid());
  std::error_code ec;
  for (fs::directory_iterator it(flatpak, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->path().filename().string().starts_with(prefijo) && it->is_directory(ec) && !it->is_symlink(ec)) {
      std::error_code ignorado;
      fs::remove_all(it->path(), ignorado);
    }
  ::rmdir(flatpak.c_str());
  ::rmdir((fs::path(run) / "webkitgtk").c_str());
}

}  // namespace

void buscar_bus_de_sesion() {
  GError* error = nullptr;
  GTexto direccion(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error != nullptr) g_error_free(error);  // no bus to be had: nobody will start one later either
}

Constructor::Constructor() : despachador_([](Invoke&&) { return false; }) {}

Constructor& Constructor::invoke_handler(Despachador despachador) {
  despachador_ = std::move(despachador);
  return *this;
}

Constructor& Constructor::al_terminar(std::function<void()> f) {
  al_terminar_ = std::move(f);
  return *this;
}

Resultado<void> Constructor::run(Contexto contexto) && {
  // Accelerated compositing is off (below), so WebKit never draws through DMA-BUF buffers; without
  // this it still opens an EGL display here while it builds the web context: tens of milliseconds
  // of start-up, and Mesa's shader cache index written under the user's cache folder. WebKit has no
  // setting for it. A value the user set is kept. It is set before any other thread runs; the
  // programs the installer starts get the user's value, and a session bus GLib would start for the
  // window was started before (buscar_bus_de_sesion).
  variable_propia("WEBKIT_DISABLE_DMABUF_RENDERER", "1", false);
  if (!gtk_init_check(nullptr, nullptr)) return fallo("no se pudo abrir la pantalla (GTK)");

  auto n = std::make_shared<Nucleo>();
  n->contexto = std::move(contexto);
  n->despachador = std::move(despachador_);
  n->hojas = hojas_de_la_pagina(n->contexto.activos);
  const auto& cv = n->contexto.ventana;
  g_set_prgname(n->contexto.nombre_paquete.c_str());
  g_set_application_name(n->contexto.nombre_producto.c_str());
  SenalesDeFin senales(n.get());

  // Web context: our scheme, the sandbox, and a cache sized for one local page. Nothing of the page
  // is meant to outlive the process: ephemeral website data, so no cache, HSTS or storage files.
  GPtr<WebKitWebContext> web(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(web.get(), TRUE);
  webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page's first language follows the user's LANGUAGE, LC_ALL and LANG, also when that locale is
  // not generated here (WebKit alone would take the C library's resolved locale).
  auto idiomas = etiquetas_idioma(g_get_language_names());
  if (!idiomas.empty()) {
    std::vector<const gchar*> lista;
    for (const auto& i : idiomas) lista.push_back(i.c_str());
    lista.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web.get(), lista.data());
  }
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
  // Composited rendering goes through GL, which without a GPU (software GL) costs seconds before the
  // first paint and the first reaction, and a hundred MiB; one local page draws fast enough without.
  webkit_settings_set_hardware_acceleration_policy(ajustes.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                             contenido.get(), "settings", ajustes.get(), nullptr));
  n->vista = vista;
  g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), n.get());
  g_signal_connect(vista, "button-press-event", G_CALLBACK(al_pulsar), n.get());
  g_signal_connect(vista, "load-changed", G_CALLBACK(al_cargar), n.get());
  // No context menu: it offers Reload and Back, which would reset the page while an install goes on.
  g_signal_connect(
      vista, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) -> gboolean { return TRUE; }),
      nullptr);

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
  if (cv.fondo) pintar_fondo(ventana, vista, *cv.fondo);

  std::string inicio = fmt::format("{}/{}", origen_pagina, cv.pagina);
  webkit_web_view_load_uri(vista, inicio.c_str());
  if (cv.visible) {
    gtk_widget_show_all(GTK_WIDGET(ventana));
    if (cv.enfocada) gtk_window_present(ventana);
  }

  gtk_main();

  // The window is gone (closed, or an ending signal): end here, abandoning whatever tasks still run.
  if (al_terminar_) al_terminar_();
  quitar_carpetas_del_sandbox();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace mf::framework
