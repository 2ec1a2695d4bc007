// The text table, the language list and the terms fragments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

const CLAVES = [
  'locale', 'sub', 'paso_idioma', 'paso_terminos', 'paso_carpeta', 'paso_instalando', 'idioma_titulo',
  'idioma_sub', 'terminos_titulo', 'terminos_sub', 'terminos_acepto', 'carpeta_titulo', 'carpeta_sub',
  'carpeta_label', 'carpeta_examinar', 'carpeta_descarga', 'carpeta_libre', 'carpeta_version',
  'inst_titulo', 'inst_sub', 'fin_titulo', 'fin_mal_titulo', 'atras', 'siguiente', 'instalar', 'jugar', 'cerrar',
  'consultando', 'sin_espacio', 'ruta_vacia', 'ruta_control', 'aldia', 'fin_ok', 'fin_sin_acceso', 'fin_sin_hub',
  'fin_mal',
  'fase_manifest', 'fase_binaries', 'fase_blocks', 'fase_shortcut', 'quedan',
];

test('every language holds the same 41 keys, none empty, with their placeholders', async () => {
  const p = await abre();
  const T = await p.page.evaluate(() => T);
  assert.deepEqual(Object.keys(T), ['es', 'en', 'tr']);
  assert.equal(CLAVES.length, 41);
  for (const [id, textos] of Object.entries(T)) {
    assert.deepEqual(Object.keys(textos).sort(), [...CLAVES].sort(), `keys of ${id}`);
    for (const [clave, valor] of Object.entries(textos)) {
      assert.equal(typeof valor, 'string', `${id}.${clave}`);
      assert.notEqual(valor.trim(), '', `${id}.${clave} is empty`);
    }
    for (const clave of ['fin_sin_acceso', 'fin_sin_hub', 'ruta_control'])
      assert.equal(textos[clave].split('{dir}').length, 2, `${id}.${clave} carries {dir}`);
    assert.equal(textos.quedan.split('{t}').length, 2, `${id}.quedan carries {t}`);
  }
  assert.deepEqual([T.es.locale, T.en.locale, T.tr.locale], ['es-ES', 'en-GB', 'tr-TR']);
  // Where the remaining time goes in each language.
  assert.deepEqual([T.es.quedan, T.en.quedan, T.tr.quedan], ['quedan {t}', '{t} left', '{t} kaldı']);
  await p.cierra();
});

test('every data-t key of the markup exists in all languages and starts with its Spanish text', async () => {
  const p = await abre();
  // The markup as served, before the script rewrote it.
  const html = await (await p.page.request.get(p.page.url())).text();
  const marcas = await p.page.evaluate((fuente) => {
    const doc = new DOMParser().parseFromString(fuente, 'text/html');
    return [...doc.querySelectorAll('[data-t]')].map((n) => [n.dataset.t, n.textContent]);
  }, html);
  const T = await p.page.evaluate(() => T);
  assert.equal(marcas.length, 21, 'texts in the markup');
  for (const [clave, inicial] of marcas) {
    for (const id of ['es', 'en', 'tr']) assert.ok(T[id][clave], `${id} lacks ${clave}`);
    assert.equal(inicial, T.es[clave], `initial text of ${clave}`);
  }
  await p.cierra();
});

test('the offered languages, in order', async () => {
  const p = await abre();
  assert.deepEqual(await p.page.evaluate(() => IDIOMAS), [
    { id: 'es', band: '🇪🇸', nat: 'Español', en: 'Spanish' },
    { id: 'en', band: '🇬🇧', nat: 'English', en: 'English' },
    { id: 'tr', band: '🇹🇷', nat: 'Türkçe', en: 'Turkish' },
  ]);
  const botones = await p.page.$$eval('#idiomas > button', (bs) =>
    bs.map((b) => [b.className, ...[...b.children].map((s) => `${s.className}:${s.textContent}`)]),
  );
  assert.deepEqual(botones, [
    ['idioma sel', 'band:🇪🇸', 'nat:Español', 'en:Spanish'],
    ['idioma', 'band:🇬🇧', 'nat:English', 'en:English'],
    ['idioma', 'band:🇹🇷', 'nat:Türkçe', 'en:Turkish'],
  ]);
  await p.cierra();
});

const TITULOS = {
  es: ['1. Qué es Marl & Flint', '2. Quién puede registrarse', '3. Tu cuenta', '4. Disponibilidad del servicio',
    '5. Sin garantía', '6. Cambios en estos términos', '7. Contacto'],
  en: ['1. What Marl & Flint is', '2. Eligibility', '3. Your account', '4. Service availability',
    '5. No warranty', '6. Changes to these terms', '7. Contact'],
  tr: ['1. Marl & Flint nedir', '2. Kimler kayıt olabilir', '3. Hesabın', '4. Hizmetin sürekliliği',
    '5. Garanti yoktur', '6. Bu koşullardaki değişiklikler', '7. İletişim'],
};

test('the terms: seven sections per language, only headings, paragraphs and emphasis', async () => {
  const p = await abre();
  const fragmentos = await p.page.evaluate(() => TERMINOS);
  assert.deepEqual(Object.keys(fragmentos), ['es', 'en', 'tr']);
  for (const [id, html] of Object.entries(fragmentos)) {
    // The product name is always written with the entity.
    assert.equal(html.replaceAll('&amp;', '').includes('&'), false, `${id}: bare "&"`);
    const forma = await p.page.evaluate((h) => {
      const raiz = document.createElement('div');
      raiz.innerHTML = h;
      const etiquetas = new Set([...raiz.querySelectorAll('*')].map((n) => n.localName));
      const bloques = [...raiz.children].map((n) => [n.localName, n.textContent]);
      const atributos = [...raiz.querySelectorAll('*')].some((n) => n.attributes.length > 0);
      const enfasis = [...raiz.querySelectorAll('strong, em')].map((n) => [n.localName, n.parentElement.localName]);
      return { etiquetas: [...etiquetas].sort(), bloques, atributos, enfasis };
    }, html);
    assert.deepEqual(forma.etiquetas, ['em', 'h2', 'p', 'strong'], id);
    assert.equal(forma.atributos, false, `${id}: attributes`);
    const titulos = forma.bloques.filter(([n]) => n === 'h2').map(([, t]) => t);
    assert.deepEqual(titulos, TITULOS[id]);
    // One or two paragraphs after each heading: two for sections 1 and 3.
    const porSeccion = [];
    for (const [n] of forma.bloques) {
      if (n === 'h2') porSeccion.push(0);
      else porSeccion[porSeccion.length - 1]++;
    }
    assert.deepEqual(porSeccion, [2, 1, 2, 1, 1, 1, 1], id);
    assert.equal(forma.bloques[0][0], 'h2');
    // Bold disclaimer in section 1, italic "is" in its second paragraph, bold open beta in section 4.
    assert.deepEqual(forma.enfasis.map(([n]) => n), ['strong', 'em', 'strong'], id);
  }
  await p.cierra();
});
