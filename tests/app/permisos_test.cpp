// The generated permission tables and the gate's decisions for the page.
#include "mf/framework/permisos.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "mf/app/contexto_generado.hpp"

namespace mf::app {
namespace {

using framework::Paso;
using framework::TipoOrigen;

// Every operation the catalogue defines, called by the page from the window "main": the gate lets
// it through exactly when the page is granted it, and refuses any other with the framework's text.
TEST(Permisos, CadaOperacionDelCatalogo) {
  // What the catalogue defines and the page is not granted.
  const std::set<std::string, std::less<>> negadas{"app|app_hide",
                                                   "app|app_show",
                                                   "app|default_window_icon",
                                                   "app|fetch_data_store_identifiers",
                                                   "app|remove_data_store",
                                                   "app|set_app_theme",
                                                   "app|set_dock_visibility",
                                                   "webview|clear_all_browsing_data",
                                                   "webview|create_webview",
                                                   "webview|create_webview_window",
                                                   "webview|print",
                                                   "webview|reparent",
                                                   "webview|set_webview_auto_resize",
                                                   "webview|set_webview_background_color",
                                                   "webview|set_webview_focus",
                                                   "webview|set_webview_position",
                                                   "webview|set_webview_size",
                                                   "webview|set_webview_zoom",
                                                   "webview|webview_close",
                                                   "webview|webview_hide",
                                                   "webview|webview_show",
                                                   "window|center",
                                                   "window|create",
                                                   "window|destroy",
                                                   "window|hide",
                                                   "window|request_user_attention",
                                                   "window|set_always_on_bottom",
                                                   "window|set_always_on_top",
                                                   "window|set_background_color",
                                                   "window|set_badge_count",
                                                   "window|set_badge_label",
                                                   "window|set_closable",
                                                   "window|set_content_protected",
                                                   "window|set_cursor_grab",
                                                   "window|set_cursor_icon",
                                                   "window|set_cursor_position",
                                                   "window|set_cursor_visible",
                                                   "window|set_decorations",
                                                   "window|set_effects",
                                                   "window|set_enabled",
                                                   "window|set_focus",
                                                   "window|set_focusable",
                                                   "window|set_fullscreen",
                                                   "window|set_icon",
                                                   "window|set_ignore_cursor_events",
                                                   "window|set_max_size",
                                                   "window|set_maximizable",
                                                   "window|set_min_size",
                                                   "window|set_minimizable",
                                                   "window|set_overlay_icon",
                                                   "window|set_position",
                                                   "window|set_progress_bar",
                                                   "window|set_resizable",
                                                   "window|set_shadow",
                                                   "window|set_simple_fullscreen",
                                                   "window|set_size",
                                                   "window|set_size_constraints",
                                                   "window|set_skip_taskbar",
                                                   "window|set_theme",
                                                   "window|set_title",
                                                   "window|set_title_bar_style",
                                                   "window|set_visible_on_all_workspaces",
                                                   "window|show",
                                                   "window|start_resize_dragging",
                                                   "window|unminimize"};
  // The gate decides against a compiled form of the generated grant. ASSERT_TRUE ends the test if
  // compiling fails, so *concesion below is never read from a failed result.
  auto concesion = framework::Concesion::compilar(generado::concesion_pagina());
  ASSERT_TRUE(concesion);
  // Collects the names met in the catalogue. Being a set, it counts an operation once even if
  // several rules permit it, and the count at the end relies on that.
  std::set<std::string> vistas;
  for (const auto& area : generado::catalogo_acceso()) {
    for (const auto& regla : area.reglas) {
      for (const auto op : regla.permite) {
        // Drops the area key's prefix up to its first colon, so a key "x:window" with the
        // operation "show" gives "window|show", the form used in negadas. A key with no colon
        // stays whole, since npos + 1 wraps to 0.
        const std::string nombre = fmt::format("{}|{}", area.clave.substr(area.clave.find(':') + 1), op);
        vistas.insert(nombre);
        const std::string comando = "plugin:" + nombre;
        // The window label fills both middle arguments, and the default-built origin is the one
        // the next test calls local. Only the command varies in this loop, so a differing result
        // can come only from the grant.
        const auto d = framework::decidir(*concesion, comando, "main", "main", framework::OrigenLlamada{});
        // Membership in negadas alone picks the expected result. An operation added to the
        // catalogue but neither granted nor listed there fails in the else branch, so the list has
        // to follow both the catalogue and the grant.
        if (negadas.contains(nombre)) {
          EXPECT_EQ(d.paso, Paso::rechazo) << comando;
          // The text is built from the command alone, not from the decision d, and it keeps the
          // "plugin:" prefix: "Command plugin:window|show not allowed by ACL".
          EXPECT_EQ(framework::texto_no_permitido(comando), fmt::format("Command {} not allowed by ACL", comando));
        } else {
          EXPECT_EQ(d.paso, Paso::operacion) << comando;
        }
      }
    }
  }
  // The catalogue defines each of them, and the page is granted the other 98.
  for (const auto& n : negadas) EXPECT_TRUE(vistas.contains(n)) << n;
  // The subtraction is unsigned and means "granted" only because the loop above checks that every
  // name in negadas was seen. With the 65 names listed there, a pass means 163 distinct operations
  // in the catalogue. Granting one that was refused means taking it out of negadas and raising 98
  // to 99.
  EXPECT_EQ(vistas.size() - negadas.size(), 98u);
}

// Fixed cases run through the same gate, covering what the catalogue loop leaves out: malformed or
// unknown commands, another window, a remote origin and commands without the "plugin:" prefix.
// Each row states the outcome and how many entries the decision must carry.
TEST(Permisos, DecisionesDeLaPagina) {
  auto concesion = framework::Concesion::compilar(generado::concesion_pagina());
  ASSERT_TRUE(concesion);
  const framework::OrigenLlamada local{};
  // A loopback address still counts as remote here, because the origin's type says so. The rows
  // using it expect a refusal even for window|close, which the same window may call locally.
  const framework::OrigenLlamada remoto{TipoOrigen::remoto, "http://127.0.0.1:8080"};
  struct Caso {
    const char* comando;
    const char* ventana;
    // Points at one of the two origins above, which must be declared before the table and outlive
    // it.
    const framework::OrigenLlamada* origen;
    Paso paso;
    // Expected size of the decision's entradas. In this table it is above zero only for
    // Paso::operacion; refusals and Paso::propio carry none.
    size_t entradas;
  };
  // A "plugin:" command has to match exactly: a missing operation, an unknown area or operation,
  // or "Close" for "close" is refused, as is a granted one from the window "otra". A name without
  // that prefix gives Paso::propio from a local origin, whatever the window, and a refusal from
  // the remote one. is_maximized is the one row that expects two entries.
  const Caso casos[] = {
      {"plugin:window|close", "main", &local, Paso::operacion, 1},
      {"plugin:window|minimize", "main", &local, Paso::operacion, 1},
      {"plugin:window|start_dragging", "main", &local, Paso::operacion, 1},
      {"plugin:window|internal_toggle_maximize", "main", &local, Paso::operacion, 1},
      {"plugin:event|listen", "main", &local, Paso::operacion, 1},
      {"plugin:event|unlisten", "main", &local, Paso::operacion, 1},
      {"plugin:window|maximize", "main", &local, Paso::operacion, 1},
      {"plugin:window|unmaximize", "main", &local, Paso::operacion, 1},
      {"plugin:window|toggle_maximize", "main", &local, Paso::operacion, 1},
      {"plugin:window|is_maximized", "main", &local, Paso::operacion, 2},
      {"plugin:app|marco_version", "main", &local, Paso::operacion, 1},
      {"plugin:webview|internal_toggle_devtools", "main", &local, Paso::operacion, 1},
      {"plugin:window|set_title", "main", &local, Paso::rechazo, 0},
      {"plugin:window|set_size", "main", &local, Paso::rechazo, 0},
      {"plugin:window|show", "main", &local, Paso::rechazo, 0},
      {"plugin:window|hide", "main", &local, Paso::rechazo, 0},
      {"plugin:window|center", "main", &local, Paso::rechazo, 0},
      {"plugin:window|start_resize_dragging", "main", &local, Paso::rechazo, 0},
      {"plugin:webview|create_webview_window", "main", &local, Paso::rechazo, 0},
      {"plugin:app|app_hide", "main", &local, Paso::rechazo, 0},
      {"plugin:window", "main", &local, Paso::rechazo, 0},
      {"plugin:shell|open", "main", &local, Paso::rechazo, 0},
      {"plugin:window|nothing", "main", &local, Paso::rechazo, 0},
      {"plugin:window|Close", "main", &local, Paso::rechazo, 0},
      {"plugin:window|close", "otra", &local, Paso::rechazo, 0},
      {"plugin:window|close", "main", &remoto, Paso::rechazo, 0},
      {"abre_carpeta", "main", &local, Paso::propio, 0},
      {"consulta", "otra", &local, Paso::propio, 0},
      {"cualquiera", "main", &local, Paso::propio, 0},
      {"consulta", "main", &remoto, Paso::rechazo, 0},
      {"instala", "main", &remoto, Paso::rechazo, 0},
  };
  for (const auto& c : casos) {
    // The row's window serves as both label arguments, so no case here covers two labels that
    // differ.
    auto d = framework::decidir(*concesion, c.comando, c.ventana, c.ventana, *c.origen);
    EXPECT_EQ(d.paso, c.paso) << c.comando << " @" << c.ventana;
    EXPECT_EQ(d.entradas.size(), c.entradas) << c.comando;
  }
}

TEST(Contexto, Valores) {
  auto c = contexto_generado(generado::activos_pagina());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nombre_producto, "Marl & Flint Setup");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c->version, (framework::Version{0, 1, 0}));
  EXPECT_EQ(c->identificador, "flint.marl.installer");
  // Counts bytes, not characters: the title has 26 characters, but the dash takes three bytes in
  // UTF-8 and the accented o two, so 26 + 2 + 1 = 29.
  EXPECT_EQ(c->ventana.titulo.size(), 29u);
  // The escapes spell the UTF-8 bytes out, so the check doesn't depend on the source file's
  // encoding. A hex escape runs on through any hex digits after it; here a space and an "n" end
  // them.
  EXPECT_EQ(c->ventana.titulo, "Marl & Flint \xe2\x80\x94 Instalaci\xc3\xb3n");
  EXPECT_EQ(c->ventana.etiqueta, "main");
  // Comparing pairs checks width and height in one expectation, in that order.
  EXPECT_EQ(std::pair(c->ventana.ancho, c->ventana.alto), std::pair(720, 560));
  EXPECT_EQ(std::pair(c->ventana.ancho_minimo, c->ventana.alto_minimo), std::pair(680, 520));
  EXPECT_FALSE(c->ventana.redimensionable);
  EXPECT_FALSE(c->ventana.decoraciones);
  // The policy is compared as one string, so the order of directives and the spacing count too.
  // The two literals join into one, and the space closing the first separates "ipc:" from the URL.
  EXPECT_EQ(c->politica,
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc: "
            "http://ipc.localhost");
  // The icon is not blank and has transparent corners.
  EXPECT_EQ(c->icono[3], 0);
  // Index of the alpha byte at row 8, column 8, with 16 pixels to a row and 4 bytes to a pixel: (8
  // * 16 + 8) * 4 + 3 = 547. Index 3 above is the same byte of the first pixel.
  EXPECT_EQ(c->icono[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(Contexto, Version) {
  EXPECT_EQ(framework::Version::leer("0.1.0"), (framework::Version{0, 1, 0}));
  EXPECT_EQ(framework::Version::leer("10.20.30"), (framework::Version{10, 20, 30}));
  // Each string breaks one rule: empty, too few parts, too many, a leading zero, letters, a
  // dangling hyphen, a sign, an empty middle part. A lone 0 is still valid, as "0.1.0" above
  // shows.
  for (const char* malo : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "0.1.0-", "-1.0.0", "0..1"})
    EXPECT_FALSE(framework::Version::leer(malo)) << malo;
}

}  // namespace
}  // namespace mf::app
