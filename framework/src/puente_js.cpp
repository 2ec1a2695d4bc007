#include "puente_js.hpp"

namespace mf::framework {

// Calls go out as {cmd, origen, args: JSON text} or {cmd, origen, bytes: [...]}; the reply comes back
// as JSON text, a rejection as the JSON text of its value. Events arrive through
// __MARCO_INTERNO__.despachar(event, payload JSON text).
const std::string_view guion_puente = R"JS((() => {
  'use strict';
  if (window.__MARCO__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.marco) return;
  const canal = window.webkit.messageHandlers.marco;
  const origen = () => window.location.protocol + '//' + window.location.host;
  const valor = (texto) => { try { return JSON.parse(texto); } catch (_) { return texto; } };

  const invoke = (cmd, args) => {
    let mensaje;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        mensaje = { cmd: String(cmd), origen: origen(), bytes: Array.from(bytes) };
      } else {
        mensaje = { cmd: String(cmd), origen: origen(), args: JSON.stringify(args === undefined ? {} : args) };
      }
    } catch (e) {
      return Promise.reject(String(e));
    }
    return canal.postMessage(mensaje).then(
      (texto) => JSON.parse(texto),
      (e) => { throw valor(typeof e === 'string' ? e : (e && e.message !== undefined ? e.message : String(e))); });
  };

  const oyentes = new Map();
  let siguiente = 1;
  const listen = (evento, manejador) => {
    const id = siguiente++;
    oyentes.set(id, { evento: String(evento), manejador });
    return invoke('plugin:event|listen', { event: String(evento), handler: String(id) }).then(
      () => () => {
        if (!oyentes.delete(id)) return;
        invoke('plugin:event|unlisten', { event: String(evento), eventId: String(id) }).catch(() => {});
      },
      (e) => { oyentes.delete(id); throw e; });
  };
  const despachar = (evento, carga) => {
    const payload = JSON.parse(carga);
    for (const [id, o] of Array.from(oyentes)) {
      if (o.evento !== evento) continue;
      try { o.manejador({ event: evento, id, payload }); } catch (e) { console.error(e); }
    }
  };

  const op = (nombre) => () => invoke('plugin:window|' + nombre, {});
  const ventana = Object.freeze({
    label: 'main',
    close: op('close'),
    minimize: op('minimize'),
    startDragging: op('start_dragging'),
    toggleMaximize: op('toggle_maximize'),
  });

  // Drag region: only a primary press on the marked element itself counts; a double press asks to
  // toggle maximisation instead of moving.
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-marco-drag-region')) return;
    e.preventDefault();
    invoke('plugin:window|' + (e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging'), {}).catch(() => {});
  });

  Object.defineProperty(window, '__MARCO_INTERNO__', { value: Object.freeze({ despachar }) });
  Object.defineProperty(window, '__MARCO__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
      window: Object.freeze({ getCurrentWindow: () => ventana }),
    }),
    enumerable: true,
  });
})();
)JS";

}  // namespace mf::framework
