// The generated permission tables and the gate's decisions for the page.
#include "mf/framework/permisos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "mf/app/contexto_generado.hpp"

namespace mf::app {
namespace {

using framework::Paso;
using framework::TipoOrigen;

TEST(Permisos, Cuentas) {
  auto cat = generado::catalogo_acceso();
  auto con = generado::concesion_pagina();
  ASSERT_EQ(cat.size(), 10u);
  std::vector<std::string_view> claves;
  size_t reglas = 0, miembros = 0;
  for (const auto& a : cat) {
    claves.push_back(a.clave);
    reglas += a.reglas.size();
    ASSERT_TRUE(a.por_defecto) << a.clave;
    EXPECT_EQ(a.por_defecto->identificador, "default");
    if (a.clave != "core") miembros += a.por_defecto->miembros.size();
    for (const auto& r : a.reglas) {
      EXPECT_EQ(r.permite.size() + r.niega.size(), 1u);
      auto op = r.permite.empty() ? r.niega[0] : r.permite[0];
      std::string id = std::string(r.permite.empty() ? "deny-" : "allow-") + std::string(op);
      std::replace(id.begin(), id.end(), '_', '-');
      EXPECT_EQ(r.identificador, id);
    }
    EXPECT_TRUE(std::is_sorted(a.reglas.begin(), a.reglas.end(),
                               [](auto& x, auto& y) { return x.identificador < y.identificador; }));
  }
  EXPECT_EQ(claves,
            (std::vector<std::string_view>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                           "core:resources", "core:tray", "core:webview", "core:window"}));
  EXPECT_EQ(reglas, 326u);  // 163 operations
  EXPECT_EQ(miembros, 92u);
  EXPECT_EQ(cat[0].por_defecto->miembros.size(), 9u);
  EXPECT_EQ(cat[0].por_defecto->miembros[0], "core:path:default");

  size_t entradas = 0;
  for (const auto& k : con.permitidos) entradas += k.entradas.size();
  EXPECT_EQ(con.permitidos.size(), 98u);
  EXPECT_EQ(entradas, 99u);
  EXPECT_TRUE(con.denegados.empty());
  EXPECT_FALSE(con.revisa_propios);
  for (const auto& k : con.permitidos)
    for (const auto& e : k.entradas) {
      EXPECT_EQ(e.origen.tipo, TipoOrigen::local);
      ASSERT_EQ(e.patrones_ventana.size(), 1u);
      EXPECT_EQ(e.patrones_ventana[0], "main");
      EXPECT_TRUE(e.patrones_webview.empty());
    }
}

TEST(Permisos, DecisionesDeLaPagina) {
  auto concesion = framework::Concesion::compilar(generado::concesion_pagina());
  ASSERT_TRUE(concesion);
  const framework::OrigenLlamada local{};
  const framework::OrigenLlamada remoto{TipoOrigen::remoto, "http://127.0.0.1:8080"};
  struct Caso {
    const char* comando;
    const char* ventana;
    const framework::OrigenLlamada* origen;
    Paso paso;
    size_t entradas;
  };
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
    auto d = framework::decidir(*concesion, c.comando, c.ventana, c.ventana, *c.origen);
    EXPECT_EQ(d.paso, c.paso) << c.comando << " @" << c.ventana;
    EXPECT_EQ(d.entradas.size(), c.entradas) << c.comando;
  }
}

TEST(Contexto, Valores) {
  auto c = contexto_generado(generado::activos_pagina());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nombre_producto, "Marl & Flint Setup");
  EXPECT_EQ(c->version, (framework::Version{0, 1, 0}));
  EXPECT_EQ(c->identificador, "flint.marl.installer");
  EXPECT_EQ(c->ventana.titulo.size(), 29u);
  EXPECT_EQ(c->ventana.titulo, "Marl & Flint \xe2\x80\x94 Instalaci\xc3\xb3n");
  EXPECT_EQ(c->ventana.etiqueta, "main");
  EXPECT_EQ(std::pair(c->ventana.ancho, c->ventana.alto), std::pair(720, 560));
  EXPECT_EQ(std::pair(c->ventana.ancho_minimo, c->ventana.alto_minimo), std::pair(680, 520));
  EXPECT_FALSE(c->ventana.redimensionable);
  EXPECT_FALSE(c->ventana.decoraciones);
  EXPECT_EQ(c->politica,
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc: "
            "http://ipc.localhost");
  // The icon is not blank and has transparent corners.
  EXPECT_EQ(c->icono[3], 0);
  EXPECT_EQ(c->icono[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(Contexto, Version) {
  EXPECT_EQ(framework::Version::leer("0.1.0"), (framework::Version{0, 1, 0}));
  EXPECT_EQ(framework::Version::leer("10.20.30"), (framework::Version{10, 20, 30}));
  for (const char* malo : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "0.1.0-", "-1.0.0", "0..1"})
    EXPECT_FALSE(framework::Version::leer(malo)) << malo;
}

}  // namespace
}  // namespace mf::app
