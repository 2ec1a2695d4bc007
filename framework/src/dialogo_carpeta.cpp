#include "mf/framework/dialogo_carpeta.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "mf/framework/tareas.hpp"

namespace mf::framework {

namespace {

namespace fs = std::filesystem;

using Respuesta = std::promise<std::optional<std::string>>;

// On the GTK main thread: shows the picker without an owner and answers when it closes.
void abrir(std::shared_ptr<Respuesta> respuesta, const std::optional<fs::path>& inicio) {
  if (gdk_display_get_default() == nullptr) return respuesta->set_value(std::nullopt);  // nothing to show on
  GtkFileChooserNative* dialogo =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (inicio) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialogo), inicio->c_str());
  using Dato = std::shared_ptr<Respuesta>;
  g_signal_connect_data(
      dialogo, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint codigo, gpointer datos) {
        std::optional<std::string> elegida;
        if (codigo == GTK_RESPONSE_ACCEPT) {
          if (gchar* nombre = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            gchar* visible = g_filename_display_name(nombre);  // bytes that are not UTF-8: U+FFFD
            elegida = visible;
            g_free(visible);
            g_free(nombre);
          }
        }
        (*static_cast<Dato*>(datos))->set_value(std::move(elegida));
        g_object_unref(d);  // the reference of its creation; the handler's data goes with the dialog
      }),
      std::make_unique<Dato>(std::move(respuesta)).release(),
      +[](gpointer datos, GClosure*) { std::unique_ptr<Dato>(static_cast<Dato*>(datos)); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
}

}  // namespace

std::optional<std::string> elegir_carpeta(const std::optional<fs::path>& inicio) {
  // A main loop holds the default context for as long as it runs; taking it means none runs, and
  // then there is nobody to show the dialog.
  GMainContext* principal = g_main_context_default();
  if (g_main_context_acquire(principal)) {
    g_main_context_release(principal);
    return std::nullopt;
  }
  auto respuesta = std::make_shared<Respuesta>();
  auto futuro = respuesta->get_future();
  en_hilo_ui([respuesta, inicio]() mutable { abrir(std::move(respuesta), inicio); });
  return futuro.get();  // a main loop that ends first breaks the promise: an abnormal end
}

}  // namespace mf::framework
