// The bare WebKitGTK window the installer's start-up is measured against: 720 x 560, centred, no
// decorations, a dark page with an amber button where the installer's "Next" is, and the fastest
// and lightest settings WebKitGTK offers here: accelerated compositing off and no DMA-BUF renderer
// (no EGL display at start-up), ephemeral website data, the document-viewer cache, no sandbox.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* pagina = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html, body { height: 100%; margin: 0; }
body { background: #101319; display: flex; flex-direction: column; font: 14px sans-serif; }
main { flex: 1 1 auto; }
footer { display: flex; justify-content: flex-end; padding: 12px 22px; min-height: 60px; box-sizing: border-box;
         border-top: 1px solid #2a313d; }
button { background: linear-gradient(to bottom, #f2c169, #e0a94a); color: #241b06; border: 1px solid #a8792a;
         border-radius: 8px; padding: 9px 20px; font: 700 13px sans-serif; }
</style></head><body><main></main><footer><button>Siguiente</button></footer></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  auto* ventana = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(ventana, "ventana mínima");
  gtk_window_set_decorated(ventana, FALSE);
  gtk_window_set_resizable(ventana, FALSE);
  gtk_window_set_position(ventana, GTK_WIN_POS_CENTER);

  WebKitWebContext* contexto = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contexto));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vista),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_widget_set_size_request(GTK_WIDGET(vista), 720, 560);
  gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(vista, pagina, nullptr);
  gtk_widget_show_all(GTK_WIDGET(ventana));
  gtk_main();
  return 0;
}
