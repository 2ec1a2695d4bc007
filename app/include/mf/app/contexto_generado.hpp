#pragma once
// The generated application context and the build's constant tables.

#include "mf/core/fallo.hpp"
#include "mf/framework/contexto.hpp"

namespace mf::generado {
// Generated at build time (tools/): the page's assets, the permission tables, the window icon.
mf::framework::ConjuntoActivos activos_pagina();
mf::framework::CatalogoAcceso catalogo_acceso();
mf::framework::ConcesionDatos concesion_pagina();
mf::framework::Icono16 icono_ventana();
}  // namespace mf::generado

namespace mf::app {

// The stored content security policy (the script hashes are added when a page is served).
inline constexpr std::string_view politica_contenido =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc: "
    "http://ipc.localhost";

// The whole context, from constants; takes the asset set over.
Resultado<framework::Contexto> contexto_generado(framework::ConjuntoActivos activos);

}  // namespace mf::app
