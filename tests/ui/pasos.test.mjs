// Start-up, language choice, the step machine's Back and Next, the theme and window buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, alaCarpeta, hasta, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

// What the step index, the views and the two footer buttons show right now.
async function estado(p) {
  return p.page.evaluate(() => {
    const visibles = [...document.querySelectorAll('main > section')]
      .filter((s) => !s.classList.contains('hidden'))
      .map((s) => s.id);
    const pasos = [...document.querySelectorAll('#pasos li')].map((li) =>
      li.classList.contains('activo') ? 'activo' : li.classList.contains('hecho') ? 'hecho' : '-',
    );
    const boton = (id) => {
      const b = document.getElementById(id);
      return b.classList.contains('hidden') ? 'oculto' : `${b.textContent}${b.disabled ? ' (off)' : ''}`;
    };
    return { visibles, pasos, atras: boton('btn-atras'), siguiente: boton('btn-siguiente') };
  });
}

for (const [etiqueta, esperado] of [
  ['en-US', 'en'],
  ['en-GB', 'en'],
  ['tr', 'tr'],
  ['TR-tr', 'tr'],
  ['es-MX', 'es'],
  ['pt-BR', 'es'],
  [null, 'es'],
]) {
  test(`language tag ${etiqueta} starts in ${esperado}`, async () => {
    const p = await abre({ locale: etiqueta ?? 'fr-FR', idiomaNavegador: etiqueta === null ? null : undefined });
    const T = await p.page.evaluate(() => T);
    assert.equal(await p.page.evaluate(() => document.documentElement.lang), esperado);
    assert.equal(await p.texto('#tb-sub'), T[esperado].sub);
    assert.equal(await p.texto('[data-t="idioma_titulo"]'), T[esperado].idioma_titulo);
    assert.equal(await p.texto('#btn-siguiente'), T[esperado].siguiente);
    const elegido = await p.page.$eval('#idiomas .sel .nat', (n) => n.textContent);
    assert.equal(elegido, { es: 'Español', en: 'English', tr: 'Türkçe' }[esperado]);
    assert.equal((await p.page.$$('#idiomas .sel')).length, 1);
    await p.cierra();
  });
}

test('start-up subscribes once to "avance" and calls no command', async () => {
  const p = await abre();
  assert.deepEqual(await p.llamadas(), [{ cmd: 'event.listen', args: 'avance' }]);
  assert.deepEqual(await estado(p), {
    visibles: ['v-idioma'],
    pasos: ['activo', '-', '-', '-'],
    atras: 'oculto',
    siguiente: 'Siguiente',
  });
  await p.cierra();
});

test('Back and Next through language, terms and folder, as the state table says', async () => {
  const p = await abre();
  await p.siguiente();
  assert.deepEqual(await estado(p), {
    visibles: ['v-terminos'],
    pasos: ['hecho', 'activo', '-', '-'],
    atras: 'Atrás',
    siguiente: 'Siguiente (off)',
  });
  // Next does nothing while the terms are not accepted.
  await p.page.click('#btn-siguiente', { force: true });
  assert.deepEqual((await estado(p)).visibles, ['v-terminos']);

  await p.page.click('[data-t="terminos_acepto"]'); // the text ticks the box
  assert.equal(await p.page.isChecked('#acepto'), true);
  assert.equal((await estado(p)).siguiente, 'Siguiente');

  await p.page.click('#btn-atras');
  assert.deepEqual(await estado(p), {
    visibles: ['v-idioma'],
    pasos: ['activo', '-', '-', '-'],
    atras: 'oculto',
    siguiente: 'Siguiente',
  });
  await p.siguiente();
  assert.equal(await p.page.isChecked('#acepto'), true, 'the box keeps its state');
  await p.siguiente();
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  assert.deepEqual(await estado(p), {
    visibles: ['v-carpeta'],
    pasos: ['hecho', 'hecho', 'activo', '-'],
    atras: 'Atrás',
    siguiente: 'Instalar',
  });

  // Back to the terms and forward again: field, summary and box as they were, no new proposal.
  await p.page.click('#btn-atras');
  assert.deepEqual((await estado(p)).visibles, ['v-terminos']);
  await p.siguiente();
  assert.equal(await p.page.inputValue('#ruta'), '/home/jugador/Juegos/Marl & Flint');
  assert.equal(await p.texto('#r-bytes'), '3,00 GB');
  assert.equal((await p.comandos('destino_propuesto')).length, 1);
  assert.equal((await estado(p)).siguiente, 'Instalar');
  await p.cierra();
});

test('changing the language retranslates the page and the terms; the box keeps its state', async () => {
  const p = await abre();
  await p.siguiente();
  await p.page.check('#acepto');
  await p.page.click('#btn-atras');
  await p.page.click('#idiomas button:nth-child(3)');
  assert.deepEqual(
    await p.page.$$eval('#idiomas button', (bs) => bs.map((b) => b.classList.contains('sel'))),
    [false, false, true],
  );
  assert.equal(await p.texto('#tb-sub'), 'Kurulum');
  assert.equal(await p.texto('[data-paso="carpeta"] span'), 'Klasör');
  await p.siguiente();
  assert.equal(await p.texto('#terminos h2:first-child'), '1. Marl & Flint nedir');
  assert.equal(await p.page.isChecked('#acepto'), true);
  assert.equal(await p.texto('#btn-siguiente'), 'İleri');
  await p.page.click('#btn-atras');
  await p.page.click('#idiomas button:nth-child(2)');
  await p.siguiente();
  assert.equal(await p.texto('#terminos h2:first-child'), '1. What Marl & Flint is');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'en');
  await p.cierra();
});

test('the theme button alternates light and dark; every start is dark', async () => {
  const p = await abre();
  const tema = () => p.page.evaluate(() => document.documentElement.dataset.theme ?? null);
  assert.equal(await tema(), null);
  await p.page.click('#btn-tema');
  assert.equal(await tema(), 'claro');
  await p.page.click('#btn-tema');
  assert.equal(await tema(), 'oscuro');
  await p.page.click('#btn-tema');
  assert.equal(await tema(), 'claro');
  await p.page.reload();
  assert.equal(await tema(), null);
  await p.cierra();
});

test('the window buttons minimise and close', async () => {
  const p = await abre();
  await p.page.click('#win-min');
  await p.page.click('#win-close');
  const ventana = (await p.llamadas()).filter((l) => l.cmd.startsWith('window.')).map((l) => l.cmd);
  assert.deepEqual(ventana, ['window.minimize', 'window.close']);
  await p.cierra();
});

test('the title bar buttons carry their tooltips', async () => {
  const p = await abre();
  const titulos = await p.page.$$eval('.titlebar button', (bs) => bs.map((b) => [b.id, b.title, b.textContent]));
  assert.deepEqual(titulos, [
    ['btn-tema', 'Tema', '◑'],
    ['win-min', 'Minimizar', '–'],
    ['win-close', 'Cerrar', '✕'],
  ]);
  await p.cierra();
});

test('the policy is in force: inline script and style attributes are blocked, style properties are not', async () => {
  const p = await abre();
  const r = await p.page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__corrio = true;';
    document.body.appendChild(s);
    const d = document.createElement('div');
    d.setAttribute('style', 'width: 33px');
    d.style.height = '7px';
    document.body.appendChild(d);
    await new Promise((ok) => setTimeout(ok, 50));
    const res = {
      corrio: window.__corrio === true,
      ancho: d.getBoundingClientRect().width === 33,
      alto: d.getBoundingClientRect().height,
      violaciones: window.__prueba__.violaciones.length,
    };
    window.__prueba__.violaciones.length = 0;
    d.remove();
    return res;
  });
  assert.deepEqual(r, { corrio: false, ancho: false, alto: 7, violaciones: 2 });
  await p.cierra({ erroresEsperados: ['Content Security Policy'] });
});

test('from the folder step Next goes nowhere without a summary', async () => {
  const p = await abre({ guion: { consulta: { pendiente: true } } });
  await alaCarpeta(p);
  assert.equal((await estado(p)).siguiente, 'Instalar (off)');
  await p.cierra();
});
