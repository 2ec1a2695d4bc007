// Harness for the page: a real Chromium, the page served on loopback, and a stand-in for the
// framework's global object whose commands answer from a per-test script.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { arrancaServidor } from './servidor.mjs';

const ARGS_CHROMIUM = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let navegador;
let servidor;

// One browser and one server per test file; a fresh browser context per page.
export function preparaNavegador() {
  before(async () => {
    servidor = await arrancaServidor();
    // launch() gives the browser a fresh, throw-away profile folder.
    navegador = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS_CHROMIUM });
  });
  after(async () => {
    await navegador?.close();
    await servidor?.cierra();
  });
}

// The stand-in, run in the page before its own scripts. `guion` maps a command to its answers:
// one answer for every call, or a list consumed call by call (the last one repeats). An answer is
// { valor }, { rechazo } or { pendiente: true } (kept open until the test answers it).
function instalaSustituto({ guion, idiomaNavegador }) {
  if (idiomaNavegador !== undefined) {
    Object.defineProperty(Navigator.prototype, 'language', {
      configurable: true,
      get: () => idiomaNavegador ?? undefined,
    });
  }
  const llamadas = [];
  const abiertas = new Map();
  const oyentes = [];
  const violaciones = [];
  const usadas = {};
  document.addEventListener('securitypolicyviolation', (e) => {
    violaciones.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const siguienteRespuesta = (cmd) => {
    const r = guion[cmd];
    if (!Array.isArray(r)) return r;
    const i = usadas[cmd] ?? 0;
    usadas[cmd] = i + 1;
    return r[Math.min(i, r.length - 1)];
  };
  const copia = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const registraVentana = (op) => () => {
    llamadas.push({ cmd: 'window.' + op });
    return Promise.resolve();
  };
  window.__MARCO__ = {
    core: {
      invoke(cmd, args) {
        const id = llamadas.length;
        llamadas.push({ id, cmd, args: copia(args) });
        return new Promise((resolver, rechazar) => {
          const r = siguienteRespuesta(cmd);
          if (r === undefined) rechazar(`Command ${cmd} not found`);
          else if ('valor' in r) resolver(copia(r.valor));
          else if ('rechazo' in r) rechazar(r.rechazo);
          else abiertas.set(id, { resolver, rechazar });
        });
      },
    },
    event: {
      listen(nombre, manejador) {
        llamadas.push({ cmd: 'event.listen', args: nombre });
        oyentes.push({ nombre, manejador });
        return Promise.resolve(() => {});
      },
    },
    window: {
      getCurrentWindow() {
        return {
          close: registraVentana('close'),
          minimize: registraVentana('minimize'),
          startDragging: registraVentana('startDragging'),
          toggleMaximize: registraVentana('toggleMaximize'),
        };
      },
    },
  };
  window.__prueba__ = {
    llamadas,
    violaciones,
    responde(id, valor) {
      abiertas.get(id).resolver(copia(valor));
      abiertas.delete(id);
    },
    rechaza(id, motivo) {
      abiertas.get(id).rechazar(motivo);
      abiertas.delete(id);
    },
    emite(nombre, payload) {
      for (const o of oyentes) if (o.nombre === nombre) o.manejador({ event: nombre, payload: copia(payload) });
    },
  };
}

// Answers of a plain, healthy program.
export const GUION_BASE = {
  destino_propuesto: { valor: '/home/jugador/Juegos/Marl & Flint' },
  espacio: { valor: { libre: 50 * 1024 ** 3, hay_dato: true } },
  consulta: {
    valor: { estado: 'nuevo', version: 7, bytes: 3 * 1024 ** 3, binarios: 5, bloques: 12, falta_hub: false, error: null },
  },
  elige_carpeta: { valor: null },
  instala: { valor: true },
  lanza_hub: { valor: true },
};

// Opens the page. `locale` sets the web view's language tag; `idiomaNavegador: null` removes it.
export async function abre({ guion = {}, locale = 'es-ES', idiomaNavegador, reloj = false, tema } = {}) {
  const contexto = await navegador.newContext({ locale, viewport: { width: 720, height: 560 } });
  const page = await contexto.newPage();
  const errores = [];
  page.on('pageerror', (e) => errores.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errores.push(m.text());
  });
  await page.addInitScript(instalaSustituto, {
    guion: { ...GUION_BASE, ...guion },
    idiomaNavegador,
  });
  if (reloj) {
    // The page's clock stands still: its timers fire only when a test moves it on.
    const inicio = Date.parse('2026-08-01T09:00:00Z');
    await page.clock.install({ time: inicio });
    await page.clock.pauseAt(inicio + 1000);
  }
  await page.goto(servidor.url);
  if (tema) await page.evaluate((t) => (document.documentElement.dataset.theme = t), tema);

  const p = {
    page,
    errores,
    llamadas: () => page.evaluate(() => window.__prueba__.llamadas),
    comandos: async (cmd) => (await p.llamadas()).filter((l) => l.cmd === cmd),
    responde: (id, valor) => page.evaluate(([i, v]) => window.__prueba__.responde(i, v), [id, valor]),
    rechaza: (id, motivo) => page.evaluate(([i, m]) => window.__prueba__.rechaza(i, m), [id, motivo]),
    avance: (payload) => page.evaluate((a) => window.__prueba__.emite('avance', a), payload),
    texto: (sel) => page.locator(sel).textContent(),
    visible: (sel) => page.locator(sel).isVisible(),
    clases: (sel) => page.locator(sel).evaluate((n) => [...n.classList]),
    siguiente: () => page.click('#btn-siguiente'),
    // Lets the answers already given reach the page (they are promise continuations).
    asienta: () => page.evaluate(() => new Promise((ok) => queueMicrotask(ok))).then(() => page.evaluate(() => 0)),
    // Checks the page broke no policy rule and threw nothing unexpected, then closes it.
    cierra: async ({ erroresEsperados = [] } = {}) => {
      const violaciones = await page.evaluate(() => window.__prueba__.violaciones);
      assert.deepEqual(violaciones, [], 'the content security policy blocked something');
      const inesperados = errores.filter((e) => !erroresEsperados.some((x) => e.includes(x)));
      assert.deepEqual(inesperados, [], 'errors in the page');
      await contexto.close();
    },
  };
  return p;
}

// Polls the page until `fn(arg)` is true, failing after `ms` (generous: a loaded machine can hold a
// headless page for seconds); works with the page's clock faked.
export async function hasta(page, fn, arg, ms = 30000) {
  const fin = Date.now() + ms;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > fin) throw new Error('condition never held: ' + fn.toString());
    await new Promise((ok) => setTimeout(ok, 10));
  }
}

// Walks language → terms → folder with the box ticked, and waits for the query to settle.
export async function alaCarpeta(p) {
  await p.siguiente();
  await p.page.check('#acepto');
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('v-carpeta').classList.contains('hidden'));
}

export const texto = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
