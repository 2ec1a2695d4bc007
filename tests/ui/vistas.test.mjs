// Each view in both themes at the window's size: screenshots kept as artefacts, the layout
// fitting 720 x 560 with scrolling only where the page means it, and the drag region marking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { abre, alaCarpeta, hasta, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

const ARTEFACTOS = process.env.MF_ARTEFACTOS_UI || path.join(os.tmpdir(), 'mf-artefactos-ui');

const GIB = 1024 ** 3;

// Brings a fresh page to one view, with realistic content in it.
const VISTAS = {
  idioma: async () => {},
  terminos: async (p) => {
    await p.siguiente();
  },
  carpeta: async (p) => {
    await alaCarpeta(p);
    await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  },
  instalando: async (p) => {
    await alaCarpeta(p);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
    await p.siguiente();
    await p.avance({ fase: 'binaries', bajado: 0, total: 0, mbps: 0, archivo: 'hub.exe', aviso: null });
    await p.avance({ fase: 'aviso', bajado: 0, total: 0, mbps: 0, archivo: '', aviso: 'el repo no publica «extra.dll»' });
    for (let i = 1; i <= 9; i++) {
      await p.avance({
        fase: 'blocks', bajado: i * 0.3 * GIB, total: 3 * GIB, mbps: 11.37,
        archivo: `blocks/${String(i).padStart(8, '0')}.mfb`, aviso: null,
      });
    }
    await p.avance({
      fase: 'blocks', bajado: 2.1 * GIB, total: 3 * GIB, mbps: 11.37,
      archivo: 'data/textures/environment/very/long/path/that/does/not/fit/the/line/terrain_high_detail_pack_0042.pak',
      aviso: null,
    });
    // Lets the bar's width animation end before the picture is taken.
    await p.page.waitForFunction(() => {
      const barra = document.getElementById('prog-bar');
      return Math.abs(barra.getBoundingClientRect().width / barra.parentElement.clientWidth - 0.7) < 0.01;
    });
  },
  fin: async (p) => {
    await alaCarpeta(p);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
    await p.siguiente();
    await hasta(p.page, () => !document.getElementById('v-fin').classList.contains('hidden'));
  },
  'fin-mal': async (p) => {
    await alaCarpeta(p);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
    await p.siguiente();
    await hasta(p.page, () => !document.getElementById('v-fin').classList.contains('hidden'));
  },
};

const GUIONES = {
  instalando: { instala: { pendiente: true } },
  'fin-mal': {
    instala: { rechazo: 'descargar el manifest del repo: HTTP 503 en https://depot.example/blocks/index.mf' },
  },
};

// Spanish in both themes; the other two languages (longer texts in places) in the dark one.
const VARIANTES = [['es-ES', 'oscuro'], ['es-ES', 'claro'], ['en-GB', 'oscuro'], ['tr-TR', 'oscuro']];

for (const [locale, tema] of VARIANTES) {
  for (const [vista, prepara] of Object.entries(VISTAS)) {
    test(`view ${vista}, ${locale}, theme ${tema}: fits the window, screenshot kept`, async () => {
      const p = await abre({ guion: GUIONES[vista] ?? {}, tema, locale });
      await prepara(p);
      const id = 'v-' + vista.replace('-mal', '');
      assert.equal(await p.visible('#' + id), true);
      // No view may need the window, or the middle area, to scroll.
      const medidas = await p.page.evaluate(() => {
        const m = document.querySelector('main');
        const d = document.scrollingElement;
        return {
          main: [m.scrollHeight, m.clientHeight],
          documento: [d.scrollHeight, d.clientHeight, d.scrollWidth, d.clientWidth],
          pie: document.querySelector('footer').getBoundingClientRect().bottom,
        };
      });
      assert.ok(medidas.main[0] <= medidas.main[1], `middle area overflows: ${medidas.main}`);
      assert.ok(medidas.documento[0] <= medidas.documento[1], `document overflows: ${medidas.documento}`);
      assert.ok(medidas.documento[2] <= medidas.documento[3], `document overflows: ${medidas.documento}`);
      assert.equal(Math.round(medidas.pie), 560, 'the footer ends at the bottom of the window');
      await p.page.evaluate(() => document.activeElement?.blur());
      await mkdir(ARTEFACTOS, { recursive: true });
      await p.page.screenshot({ path: path.join(ARTEFACTOS, `${vista}-${locale.slice(0, 2)}-${tema}.png`) });
      await p.cierra();
    });
  }
}

test('the theme follows the root attribute: dark unless it is "claro"', async () => {
  const p = await abre();
  const fondo = () => p.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const marl = () => p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--marl').trim());
  assert.equal(await fondo(), 'rgb(16, 19, 25)');
  assert.equal(await marl(), '#e0a94a');
  for (const [valor, esperado] of [['claro', 'rgb(236, 238, 242)'], ['oscuro', 'rgb(16, 19, 25)'], ['otro', 'rgb(16, 19, 25)']]) {
    await p.page.evaluate((v) => (document.documentElement.dataset.theme = v), valor);
    assert.equal(await fondo(), esperado, valor);
  }
  await p.cierra();
});

test('only the title bar, its name block and its spacer carry the drag marking', async () => {
  const p = await abre();
  const marcados = await p.page.$$eval('[data-marco-drag-region]', (ns) =>
    ns.map((n) => [n.className, n.getAttribute('data-marco-drag-region')]),
  );
  assert.deepEqual(marcados, [['titlebar', ''], ['name', ''], ['spacer', '']]);
  // What a press at a point of the title bar lands on: marked empty parts, unmarked text and buttons.
  const destinos = await p.page.evaluate(() => {
    const centro = (n) => {
      const r = n.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    };
    const en = ([x, y]) => {
      const n = document.elementFromPoint(x, y);
      return `${n.id || n.className || n.localName}${n.hasAttribute('data-marco-drag-region') ? ' (drag)' : ''}`;
    };
    const b = document.querySelector('.name b').getBoundingClientRect();
    const sub = document.getElementById('tb-sub').getBoundingClientRect();
    const barra = document.querySelector('.titlebar').getBoundingClientRect();
    return {
      hueco: en([(b.right + sub.left) / 2, b.top + b.height / 2]),
      espaciador: en(centro(document.querySelector('.titlebar .spacer'))),
      borde: en([barra.left + 4, barra.top + 3]),
      nombre: en(centro(document.querySelector('.name b'))),
      subtitulo: en(centro(document.getElementById('tb-sub'))),
      botones: ['btn-tema', 'win-min', 'win-close'].map((id) => en(centro(document.getElementById(id)))),
    };
  });
  assert.deepEqual(destinos, {
    hueco: 'name (drag)',
    espaciador: 'spacer (drag)',
    borde: 'titlebar (drag)',
    nombre: 'b',
    subtitulo: 'tb-sub',
    botones: ['btn-tema', 'win-min', 'win-close'],
  });
  await p.cierra();
});

test('text is selectable only in the terms box, the folder field and the log', async () => {
  const p = await abre();
  const seleccion = await p.page.evaluate(() =>
    ['terminos', 'ruta', 'log', 'tb-sub', 'r-bytes', 'inst-sub', 'btn-siguiente'].map(
      (id) => getComputedStyle(document.getElementById(id)).userSelect,
    ),
  );
  assert.deepEqual(seleccion, ['text', 'text', 'text', 'none', 'none', 'none', 'none']);
  await p.cierra();
});

test('a long file name ends in an ellipsis within 70% of its line; a long log line wraps', async () => {
  const p = await abre({ guion: { instala: { pendiente: true } } });
  await VISTAS.instalando(p);
  const m = await p.page.evaluate(() => {
    const a = document.getElementById('inst-archivo');
    const log = document.getElementById('log');
    return {
      ancho: a.getBoundingClientRect().width,
      linea: a.parentElement.getBoundingClientRect().width,
      cortado: a.scrollWidth > a.clientWidth && getComputedStyle(a).textOverflow === 'ellipsis',
      logAncho: [log.scrollWidth, log.clientWidth],
      logBaja: log.scrollTop > 0 && Math.abs(log.scrollTop + log.clientHeight - log.scrollHeight) <= 1,
    };
  });
  assert.ok(m.ancho <= m.linea * 0.7 + 0.5, `file name ${m.ancho} of ${m.linea}`);
  assert.equal(m.cortado, true);
  assert.ok(m.logAncho[0] <= m.logAncho[1], 'the log scrolls sideways');
  assert.equal(m.logBaja, true, 'the log shows its last line');
  await p.cierra();
});

test('the terms box and the log keep their heights and scroll by themselves', async () => {
  const p = await abre();
  await p.siguiente();
  const terminos = await p.page.$eval('#terminos', (n) => ({
    alto: n.getBoundingClientRect().height,
    desborda: n.scrollHeight > n.clientHeight,
    scroll: getComputedStyle(n).overflowY,
  }));
  assert.deepEqual(terminos, { alto: 250, desborda: true, scroll: 'auto' });
  const log = await p.page.$eval('#log', (n) => [getComputedStyle(n).height, getComputedStyle(n).overflowY]);
  assert.deepEqual(log, ['120px', 'auto']);
  await p.cierra();
});
