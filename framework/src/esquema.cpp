// The custom scheme that serves the embedded assets from memory, pages with their policy.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "mf/framework/csp.hpp"
#include "nucleo.hpp"

namespace mf::framework {

// Answers one request of the web view: turns the path into an asset key, picks the content and
// finishes the request with either the file or an empty 404. `datos` is the Nucleo, which must
// outlive the requests.
void al_pedir(WebKitURISchemeRequest* pedido, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  const char* uri = webkit_uri_scheme_request_get_uri(pedido);
  // Null when the path has a malformed escape; the key is then empty and becomes the window's
  // page, as "/" does.
  GTexto ruta(g_uri_unescape_string(webkit_uri_scheme_request_get_path(pedido), nullptr));
  std::string clave = ruta ? ruta.get() : "";
  if (clave.empty() || clave == "/") clave = "/" + n.contexto.ventana.pagina;
  std::optional<std::string> contenido;
  // The added slash makes the origin match whole, not as the start of a longer one. Any other
  // address leaves the content empty and ends in the 404.
  if (std::string_view(uri).starts_with(std::string(origen_pagina) + "/")) {
    // A sheet held in memory under this key wins over the embedded file.
    if (auto hoja = n.hojas.find(clave); hoja != n.hojas.end())
      contenido = hoja->second;
    else
      contenido = n.contexto.activos.leer(clave);
  }

  GPtr<GInputStream> flujo;
  gint64 largo = 0;
  if (contenido) {
    largo = static_cast<gint64>(contenido->size());
    // g_bytes_new copies the content and the stream takes its own reference, so this one can be
    // dropped at once.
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

}  // namespace mf::framework
