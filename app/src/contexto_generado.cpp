/*
 * Builds the application context from constants and generated tables; a version that does not
 * parse or a permission grant that does not compile returns its error, and the partly filled
 * context is discarded.
 */
#include "mf/app/contexto_generado.hpp"

namespace mf::app {

Resultado<framework::Contexto> contexto_generado(framework::ConjuntoActivos activos) {
  framework::Contexto c;
  c.nombre_producto = "Marl & Flint Setup";
  // An error here ends start-up: principal exits with code 101 when no context was built.
  auto version = framework::Version::leer(MF_VERSION);
  if (!version) return std::unexpected(version.error());
  c.version = *version;
  c.identificador = "flint.marl.installer";
  c.nombre_paquete = "mf-installer";
  c.carpeta_pagina = "ui";
  c.iconos_paquete = {"icons/icon.ico", "icons/icon.png"};
  c.icono = generado::icono_ventana();
  c.api_global = true;

  // A reference, so the settings below land in the context being returned; a copy would lose them.
  auto& v = c.ventana;
  v.etiqueta = "main";
  v.pagina = "index.html";
  v.titulo = "Marl & Flint \u2014 Instalaci\u00f3n";
  v.ancho = 720;
  v.alto = 560;
  v.ancho_minimo = 680;
  v.alto_minimo = 520;
  v.redimensionable = false;
  v.decoraciones = false;
  v.centrada = true;
  v.visible = true;
  v.enfocada = true;
  v.sombra = true;
  // The page's dark ground (#101319), so nothing light shows before its first frame.
  v.fondo = framework::Color{0x10, 0x13, 0x19};

  c.politica = std::string(politica_contenido);
  c.catalogo = generado::catalogo_acceso();
  auto concesion = framework::Concesion::compilar(generado::concesion_pagina());
  if (!concesion) return std::unexpected(concesion.error());
  c.concesion = std::move(*concesion);
  c.activos = activos;
  return c;
}

}  // namespace mf::app
