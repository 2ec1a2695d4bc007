// Events to the page, from any thread, and the way onto the UI thread.
#include <webkit2/webkit2.h>

#include "mf/core/unicode.hpp"
#include "nucleo.hpp"

namespace mf::framework {

void en_hilo_ui(std::move_only_function<void()> f) {
  GMainContext* principal = g_main_context_default();
  if (g_main_context_is_owner(principal)) {
    f();
    return;
  }
  using Trabajo = std::move_only_function<void()>;
  auto trabajo = std::make_unique<Trabajo>(std::move(f));
  GSource* fuente = g_idle_source_new();
  g_source_set_priority(fuente, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      fuente,
      [](gpointer d) -> gboolean {
        (*static_cast<Trabajo*>(d))();
        return G_SOURCE_REMOVE;
      },
      trabajo.release(), [](gpointer d) { std::unique_ptr<Trabajo>(static_cast<Trabajo*>(d)); });
  g_source_attach(fuente, principal);
  g_source_unref(fuente);
}

void Nucleo::emitir(const std::string& evento, const std::string& carga) {
  if (!vista) return;
  bool escucha = false;
  for (const auto& [id, e] : oyentes) escucha = escucha || e == evento;
  if (!escucha) return;
  // WebKit drops a text that is not UTF-8: with U+FFFD in place of bad bytes the page gets the rest.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(unicode::con_reemplazo(evento).c_str()));
  g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(unicode::con_reemplazo(carga).c_str()));
  webkit_web_view_call_async_javascript_function(
      vista, "window.__MARCO_INTERNO__ && window.__MARCO_INTERNO__.despachar(e, p);", -1, g_variant_builder_end(&b),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Resultado<void> Aplicacion::emit(std::string_view evento, std::string json) const {
  if (!nucleo_) return {};
  en_hilo_ui([n = nucleo_, e = std::string(evento), j = std::move(json)] { n->emitir(e, j); });
  return {};
}

}  // namespace mf::framework
