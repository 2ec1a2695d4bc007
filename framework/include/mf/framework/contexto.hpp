#pragma once
// The application context: everything the framework needs to run the program, fixed at build time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mf/core/fallo.hpp"
#include "mf/framework/activos.hpp"
#include "mf/framework/permisos.hpp"

namespace mf::framework {

struct Version {
  std::uint64_t mayor = 0, menor = 0, parche = 0;
  // "MAJOR.MINOR.PATCH" in plain decimal.
  static Resultado<Version> leer(std::string_view texto);
  friend bool operator==(const Version&, const Version&) = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct ConfigVentana {
  std::string etiqueta = "main";
  std::string pagina = "index.html";
  std::string titulo;
  int ancho = 800, alto = 600;
  int ancho_minimo = 0, alto_minimo = 0;
  bool redimensionable = true;
  bool decoraciones = true;
  bool centrada = true;
  bool visible = true;
  bool enfocada = true;
  bool sombra = true;
  bool maximizable = true, minimizable = true, cerrable = true;
  // What the window shows until the page paints its first frame; the toolkit's theme when absent.
  std::optional<Color> fondo;
};

// The raw default window icon: 16 x 16 pixels, rows from the top, RGBA.
using Icono16 = std::array<std::uint8_t, 16 * 16 * 4>;

struct Contexto {
  std::string nombre_producto;
  Version version;
  std::string identificador;
  std::string nombre_paquete;
  std::string carpeta_pagina;               // where the embedded assets came from at build time
  std::vector<std::string> iconos_paquete;  // bundle icons, relative to the application's folder
  Icono16 icono{};
  bool api_global = true;
  ConfigVentana ventana;
  std::string politica;  // the stored content security policy, without hashes
  ConjuntoActivos activos;
  CatalogoAcceso catalogo;
  Concesion concesion;
};

}  // namespace mf::framework
