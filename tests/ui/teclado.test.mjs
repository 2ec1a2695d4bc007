// The wizard driven by the keyboard alone: where the focus goes, what Tab reaches, and that the focus
// can always be seen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, hasta, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

// The focused control as a short name, and whether it shows a focus cue of its own (a solid ring of
// at least 2 px, or the folder field's shadow ring).
async function foco(p) {
  return p.page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return { en: null };
    const en = a.classList.contains('idioma') ? 'idioma:' + a.querySelector('.nat').textContent : a.id;
    const e = getComputedStyle(a);
    const anillo = e.outlineStyle === 'solid' && parseFloat(e.outlineWidth) >= 2;
    const ancho = e.boxShadow.match(/(\d+(?:\.\d+)?)px$/); // the spread of a plain ring
    const sombra = ancho !== null && parseFloat(ancho[1]) >= 2;
    return { en, visible: a.matches(':focus-visible') && (anillo || sombra) };
  });
}

async function pulsa(p, tecla) {
  await p.page.keyboard.press(tecla);
  return (await foco(p)).en;
}

async function tabula(p, n, tecla = 'Tab') {
  const vistos = [];
  for (let i = 0; i < n; i++) {
    vistos.push(await pulsa(p, tecla));
    const f = await foco(p);
    assert.equal(f.visible, true, `no visible focus on ${f.en}`);
  }
  return vistos;
}

const esperaFoco = (p, id) => hasta(p.page, (i) => document.activeElement?.id === i, id);

test('keyboard only: every control in visual order, no traps, focus on each new step, Play at the end', async () => {
  const p = await abre({ guion: { instala: { pendiente: true } } });

  // Language step: the chosen language has the focus from the start; then the other languages, Next,
  // the theme button and round again, both ways.
  assert.deepEqual(await foco(p), { en: 'idioma:Español', visible: true });
  assert.deepEqual(await tabula(p, 5), ['idioma:English', 'idioma:Türkçe', 'btn-siguiente', 'btn-tema', 'idioma:Español']);
  assert.deepEqual(await tabula(p, 4, 'Shift+Tab'), ['btn-tema', 'btn-siguiente', 'idioma:Türkçe', 'idioma:English']);

  // Space chooses the language; the focus stays on it and Tab goes on from there.
  await p.page.keyboard.press('Space');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'en');
  assert.deepEqual(await foco(p), { en: 'idioma:English', visible: true });
  assert.deepEqual(await tabula(p, 2), ['idioma:Türkçe', 'btn-siguiente']);

  // Terms: the focus is on the text, which the keyboard scrolls; then the box, Back and Next.
  assert.equal(await pulsa(p, 'Enter'), 'terminos');
  assert.equal((await foco(p)).visible, true);
  await p.page.keyboard.press('PageDown');
  await hasta(p.page, () => document.getElementById('terminos').scrollTop > 0);
  assert.deepEqual(await tabula(p, 2), ['acepto', 'btn-atras'], 'Next is off until the box is ticked');
  assert.equal(await pulsa(p, 'Shift+Tab'), 'acepto');
  await p.page.keyboard.press('Space');
  assert.equal(await p.page.isChecked('#acepto'), true);
  assert.deepEqual(await tabula(p, 3), ['btn-atras', 'btn-siguiente', 'btn-tema']);

  // Back from the keyboard: the chosen language takes the focus.
  assert.deepEqual(await tabula(p, 2, 'Shift+Tab'), ['btn-siguiente', 'btn-atras']);
  assert.equal(await pulsa(p, 'Enter'), 'idioma:English');
  assert.deepEqual(await tabula(p, 2), ['idioma:Türkçe', 'btn-siguiente']);
  assert.equal(await pulsa(p, 'Enter'), 'terminos');
  assert.deepEqual(await tabula(p, 3), ['acepto', 'btn-atras', 'btn-siguiente']);

  // Folder: the field, Browse, Back, Install.
  assert.equal(await pulsa(p, 'Enter'), 'ruta');
  assert.equal((await foco(p)).visible, true);
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  assert.deepEqual(await tabula(p, 4), ['btn-examinar', 'btn-atras', 'btn-siguiente', 'btn-tema']);
  assert.deepEqual(await tabula(p, 1, 'Shift+Tab'), ['btn-siguiente']);
  assert.equal(await p.texto('#btn-siguiente'), 'Install');

  // Installing: the log holds the focus (and scrolls); Tab still goes round.
  assert.equal(await pulsa(p, 'Enter'), 'log');
  assert.deepEqual(await tabula(p, 2), ['btn-tema', 'log']);

  // The final view: Play takes the focus; Enter starts the game and closes the window.
  const instala = (await p.comandos('instala'))[0];
  await p.responde(instala.id, true);
  await esperaFoco(p, 'btn-siguiente');
  assert.equal(await p.texto('#btn-siguiente'), 'Play');
  assert.equal((await foco(p)).visible, true);
  assert.deepEqual(await tabula(p, 2), ['btn-tema', 'btn-siguiente']);
  assert.deepEqual(await tabula(p, 2, 'Shift+Tab'), ['btn-tema', 'btn-siguiente']);
  await p.page.keyboard.press('Enter');
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'window.close'));
  assert.deepEqual((await p.comandos('lanza_hub')).length, 1);
  await p.cierra();
});

// The focus starts where the user does: on the step's first control, from the very start. The
// window's own buttons (minimise, close) are left out of the Tab round, as a system title bar's are:
// Shift+Tab from a step's first control reaches the theme button, and Enter there closes nothing.
test('each step starts on its first control; Shift+Tab from it never reaches the window buttons', async () => {
  for (const [locale, idioma] of [['es-ES', 'Español'], ['en-GB', 'English'], ['tr-TR', 'Türkçe']]) {
    const p = await abre({ locale });
    assert.deepEqual(await foco(p), { en: 'idioma:' + idioma, visible: true }, locale);
    await p.cierra();
  }
  const p = await abre({ guion: { instala: { pendiente: true } } });
  const atrasYEnter = async (primero) => {
    assert.equal((await foco(p)).en, primero);
    assert.equal(await pulsa(p, 'Shift+Tab'), 'btn-tema', `Shift+Tab from ${primero}`);
    await p.page.keyboard.press('Enter');
    assert.equal(await pulsa(p, 'Tab'), primero);
  };
  await atrasYEnter('idioma:Español');
  await p.siguiente();
  await atrasYEnter('terminos');
  await p.page.check('#acepto');
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  await atrasYEnter('ruta');
  await p.siguiente();
  await atrasYEnter('log');
  await p.responde((await p.comandos('instala'))[0].id, true);
  await esperaFoco(p, 'btn-siguiente');
  assert.equal(await pulsa(p, 'Shift+Tab'), 'btn-tema');
  const ventana = (await p.llamadas()).filter((l) => l.cmd.startsWith('window.'));
  assert.deepEqual(ventana, [], 'nothing closed or minimised the window');
  await p.cierra();
});

test("after a click on an empty part of the page, Tab starts again at the step's first control", async () => {
  const p = await abre();
  const vacio = async () => {
    await p.page.mouse.click(360, 470);
    assert.equal((await foco(p)).en, null);
  };
  await vacio();
  assert.equal(await pulsa(p, 'Tab'), 'idioma:Español');
  await p.siguiente();
  await p.page.check('#acepto');
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  await vacio();
  assert.equal(await pulsa(p, 'Tab'), 'ruta');
  await vacio();
  assert.equal(await pulsa(p, 'Shift+Tab'), 'btn-siguiente');
  await p.cierra();
});

test('a failed install puts the focus on Close', async () => {
  const p = await abre({ guion: { instala: { rechazo: 'ya hay una instalación en curso; espera a que termine' } } });
  assert.deepEqual(await tabula(p, 3), ['idioma:English', 'idioma:Türkçe', 'btn-siguiente']);
  assert.equal(await pulsa(p, 'Enter'), 'terminos');
  await p.page.keyboard.press('Tab');
  await p.page.keyboard.press('Space');
  await tabula(p, 2);
  assert.equal(await pulsa(p, 'Enter'), 'ruta');
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  assert.deepEqual(await tabula(p, 3), ['btn-examinar', 'btn-atras', 'btn-siguiente']);
  await p.page.keyboard.press('Enter');
  await esperaFoco(p, 'btn-siguiente');
  assert.equal(await p.texto('#btn-siguiente'), 'Cerrar');
  assert.deepEqual(await foco(p), { en: 'btn-siguiente', visible: true });
  await p.cierra();
});

test('Shift+Tab as WebKitGTK reports it (key "Unidentified", code Tab) also goes round', async () => {
  const p = await abre();
  await p.page.keyboard.press('Shift+Tab');
  assert.equal((await foco(p)).en, 'btn-tema');
  const evitado = await p.page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    return !document.activeElement.dispatchEvent(e);
  });
  assert.equal(evitado, true);
  assert.equal((await foco(p)).en, 'btn-siguiente');
  await p.cierra();
});

// WCAG's contrast of two colours given as [r, g, b].
function contraste(a, b) {
  const lum = ([r, g, bl]) => {
    const c = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(bl);
  };
  const [x, y] = [lum(a), lum(b)].sort((m, n) => n - m);
  return (x + 0.05) / (y + 0.05);
}

// The pixels of an area of the page, decoded by a blank page's canvas.
async function pixeles(p, caja) {
  const png = await p.page.screenshot({ clip: caja });
  const lector = await p.page.context().newPage();
  const r = await lector.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const lienzo = document.createElement('canvas');
    [lienzo.width, lienzo.height] = [img.width, img.height];
    const g = lienzo.getContext('2d');
    g.drawImage(img, 0, 0);
    return { ancho: img.width, datos: Array.from(g.getImageData(0, 0, img.width, img.height).data) };
  }, png.toString('base64'));
  await lector.close();
  return (x, y) => r.datos.slice((y * r.ancho + x) * 4, (y * r.ancho + x) * 4 + 3);
}

for (const tema of ['oscuro', 'claro']) {
  test(`theme ${tema}: the folder field's focus cue differs from its resting state by at least 3:1 all round`, async () => {
    const p = await abre({ tema });
    await p.siguiente();
    await p.page.check('#acepto');
    await p.siguiente();
    await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
    const c = await p.page.locator('#ruta').boundingBox();
    const M = 6;
    const caja = { x: Math.floor(c.x) - M, y: Math.floor(c.y) - M, width: Math.ceil(c.width) + 2 * M, height: Math.ceil(c.height) + 2 * M };
    await p.page.evaluate(() => document.activeElement?.blur());
    const quieto = await pixeles(p, caja);
    await p.page.focus('#ruta');
    const enfocado = await pixeles(p, caja);
    await p.page.evaluate(() => document.activeElement?.blur());

    // Across each side, clear of the rounded corners (the field is short: its left and right sides
    // at their middle only), the longest run of pixels whose colour changed by 3:1 or more must be
    // at least 2 px thick.
    const [w, h] = [caja.width, caja.height];
    const cortes = [];
    for (const f of [0.25, 0.5, 0.75]) {
      const x = Math.round(w * f);
      cortes.push(['top', Array.from({ length: 2 * M }, (_, i) => [x, i])]);
      cortes.push(['bottom', Array.from({ length: 2 * M }, (_, i) => [x, h - 1 - i])]);
    }
    const y = Math.round(h / 2);
    cortes.push(['left', Array.from({ length: 2 * M }, (_, i) => [i, y])]);
    cortes.push(['right', Array.from({ length: 2 * M }, (_, i) => [w - 1 - i, y])]);
    for (const [lado, puntos] of cortes) {
      let racha = 0;
      let mejor = 0;
      for (const [x, y] of puntos) {
        racha = contraste(quieto(x, y), enfocado(x, y)) >= 3 ? racha + 1 : 0;
        mejor = Math.max(mejor, racha);
      }
      assert.ok(mejor >= 2, `${tema}, ${lado} side: ${mejor} px change by 3:1`);
    }
    await p.cierra();
  });
}
