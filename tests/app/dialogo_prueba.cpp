// The folder picker in a real display (run under Xvfb): the main loop keeps turning while the task
// waits for the user, the picker opens in the start folder, cancel answers null and a choice answers
// the folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mf/app/comandos.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf::app {
namespace {

namespace fs = std::filesystem;

// Turns the main loop until `hecho` holds; false when the deadline passes first.
template <class F>
bool girar_hasta(F hecho) {
  const auto hasta = std::chrono::steady_clock::now() + prueba::PLAZO;
  while (!hecho()) {
    if (std::chrono::steady_clock::now() >= hasta) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

GtkFileChooser* dialogo_abierto() {
  GtkFileChooser* encontrado = nullptr;
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(v->data) && gtk_widget_get_visible(GTK_WIDGET(v->data)))
      encontrado = GTK_FILE_CHOOSER(v->data);
  g_list_free(ventanas);
  return encontrado;
}

std::string carpeta_actual(GtkFileChooser* d) {
  gchar* c = gtk_file_chooser_get_current_folder(d);
  std::string s = c ? c : "";
  g_free(c);
  return s;
}

struct Eleccion {
  std::atomic<bool> listo = false;
  std::optional<std::string> respuesta;
  std::thread hilo;
  explicit Eleccion(std::string actual)
      : hilo([this, actual] {
          respuesta = comandos::elige_carpeta(actual);
          listo = true;
        }) {}
  // A test that stopped half-way leaves the picker open: it is cancelled, so that the thread ends.
  ~Eleccion() {
    girar_hasta([&] {
      if (GtkFileChooser* d = listo ? nullptr : dialogo_abierto())
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      return listo.load();
    });
    hilo.join();
  }
};

TEST(Dialogo, CancelarYElegir) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  g_unsetenv("GTK_USE_PORTAL");
  // This thread runs the main loop, as the UI thread does in the program.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  prueba::CarpetaTemporal tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b c");

  {
    // A missing folder inside an existing one: the picker starts in the existing one. Cancel: null.
    Eleccion e((tmp / "a/nueva").string());
    GtkFileChooser* d = nullptr;
    ASSERT_TRUE(girar_hasta([&] { return (d = dialogo_abierto()) != nullptr; }));
    EXPECT_FALSE(e.listo);
    // The chooser loads the folder before it reports it.
    EXPECT_TRUE(girar_hasta([&] { return carpeta_actual(d) == (tmp / "a").string(); })) << carpeta_actual(d);
    EXPECT_EQ(gtk_file_chooser_get_action(d), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), nullptr);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(girar_hasta([&] { return e.listo.load(); }));
    EXPECT_EQ(e.respuesta, std::nullopt);
  }
  {
    // A choice: the chosen folder's text.
    Eleccion e((tmp / "a").string());
    GtkFileChooser* d = nullptr;
    ASSERT_TRUE(girar_hasta([&] { return (d = dialogo_abierto()) != nullptr; }));
    EXPECT_TRUE(girar_hasta([&] { return carpeta_actual(d) == (tmp / "a").string(); })) << carpeta_actual(d);
    ASSERT_TRUE(gtk_file_chooser_set_filename(d, (tmp / "b c").c_str()));
    ASSERT_TRUE(girar_hasta([&] {
      gchar* f = gtk_file_chooser_get_filename(d);
      const bool ok = f && tmp / "b c" == fs::path(f);
      g_free(f);
      return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(girar_hasta([&] { return e.listo.load(); }));
    EXPECT_EQ(e.respuesta, (tmp / "b c").string());
  }
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace mf::app
