// The script bridge: calls from the page arrive through a script message handler with reply, pass the
// gate, and go to the program's dispatcher or to a framework operation.
#include <webkit2/webkit2.h>

#include <atomic>

#include "mf/core/formato.hpp"
#include "mf/core/unicode.hpp"
#include "mf/framework/invoke.hpp"
#include "mf/framework/permisos.hpp"
#include "nucleo.hpp"

namespace mf::framework {

namespace {

class CanalWebKit final : public CanalRespuesta {
 public:
  CanalWebKit(WebKitScriptMessageReply* r, JSCContext* c) : respuesta_(webkit_script_message_reply_ref(r)) {
    contexto_.reset(JSC_CONTEXT(g_object_ref(c)));
  }
  ~CanalWebKit() override {
    if (!respuesta_) return;
    // Never answered (an abandoned task): let go of WebKit's objects on the UI thread.
    en_hilo_ui([r = std::move(respuesta_), c = std::move(contexto_)] {});
  }
  void resolver(std::string json) override { completar(std::move(json), true); }
  void rechazar(std::string json) override { completar(std::move(json), false); }

 private:
  struct SoltarRespuesta {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  using Respuesta = std::unique_ptr<WebKitScriptMessageReply, SoltarRespuesta>;

  void completar(std::string json, bool bien) {
    if (hecho_.exchange(true)) return;
    // WebKit drops a text that is not UTF-8 (a file name, an OS message): U+FFFD in place of bad bytes.
    en_hilo_ui([r = std::move(respuesta_), c = std::move(contexto_), json = unicode::con_reemplazo(json), bien] {
      if (bien) {
        GPtr<JSCValue> v(jsc_value_new_string(c.get(), json.c_str()));
        webkit_script_message_reply_return_value(r.get(), v.get());
      } else {
        webkit_script_message_reply_return_error_message(r.get(), json.c_str());
      }
    });
  }

  std::atomic<bool> hecho_{false};
  Respuesta respuesta_;
  GPtr<JSCContext> contexto_;
};

std::string texto_de(JSCValue* obj, const char* propiedad) {
  GPtr<JSCValue> v(jsc_value_object_get_property(obj, propiedad));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GTexto t(jsc_value_to_string(v.get()));
  return t ? std::string(t.get()) : std::string();
}

}  // namespace

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* mensaje, WebKitScriptMessageReply* respuesta, gpointer datos) {
  auto& n = *static_cast<Nucleo*>(datos);
  auto canal = std::make_shared<CanalWebKit>(respuesta, jsc_value_get_context(mensaje));
  if (!jsc_value_is_object(mensaje)) {
    canal->rechazar(cadena_json("mensaje del puente no válido"));
    return TRUE;
  }
  std::string comando = texto_de(mensaje, "cmd");
  std::string origen = texto_de(mensaje, "origen");

  Carga carga = CargaJson{"{}"};
  GPtr<JSCValue> bytes(jsc_value_object_get_property(mensaje, "bytes"));
  if (bytes && jsc_value_is_array(bytes.get())) {
    CargaBytes b;
    GPtr<JSCValue> largo(jsc_value_object_get_property(bytes.get(), "length"));
    auto total = static_cast<guint>(jsc_value_to_int32(largo.get()));
    for (guint i = 0; i < total; ++i) {
      GPtr<JSCValue> e(jsc_value_object_get_property_at_index(bytes.get(), i));
      b.push_back(static_cast<std::uint8_t>(jsc_value_to_int32(e.get())));
    }
    carga = std::move(b);
  } else {
    carga = CargaJson{texto_de(mensaje, "args")};
  }

  // The local page: it says it is ours, and the view really shows our scheme.
  const char* uri = n.vista ? webkit_web_view_get_uri(n.vista) : nullptr;
  std::string prefijo = std::string(origen_pagina) + "/";
  bool local = origen == origen_pagina && uri && std::string_view(uri).starts_with(prefijo);
  OrigenLlamada llamada{local ? TipoOrigen::local : TipoOrigen::remoto, origen};

  const std::string& etiqueta = n.contexto.ventana.etiqueta;
  auto decision = decidir(n.contexto.concesion, comando, etiqueta, etiqueta, llamada);
  Invoke inv(comando, std::move(carga), canal, Aplicacion(n.shared_from_this()));
  switch (decision.paso) {
    case Paso::rechazo:
      canal->rechazar(cadena_json(texto_no_permitido(comando)));
      break;
    case Paso::propio:
      if (!n.despachador || !n.despachador(std::move(inv))) canal->rechazar(cadena_json(texto_no_encontrado(comando)));
      break;
    case Paso::operacion: {
      auto nombre = operacion_de(comando).value_or(comando);
      Invoke op(std::string(nombre), Carga(inv.carga()), canal, inv.aplicacion());
      if (!operacion(n, nombre, std::move(op))) canal->rechazar(cadena_json(texto_no_encontrado(nombre)));
      break;
    }
  }
  return TRUE;
}

}  // namespace mf::framework
