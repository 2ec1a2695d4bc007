// The folder step: proposal, typing pause, query token, free space, summary and its errors, browse.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, alaCarpeta, hasta, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

const GIB = 1024 ** 3;
const resumen = (cambios) => ({
  estado: 'nuevo', version: 7, bytes: 3 * GIB, binarios: 5, bloques: 12, falta_hub: false, error: null, ...cambios,
});

// The summary card, the error line and the Install button, as shown.
async function vista(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const err = $('carpeta-err');
    const b = $('btn-siguiente');
    return {
      bytes: $('r-bytes').textContent,
      libre: $('r-libre').textContent,
      version: $('r-version').textContent,
      error: err.classList.contains('hidden') ? null : err.textContent,
      instalar: b.classList.contains('hidden') ? 'oculto' : b.disabled ? 'off' : 'on',
    };
  });
}

const ultima = async (p, cmd) => (await p.comandos(cmd)).at(-1);

test('entering with an empty field: view at once, then proposal, free space, querying, summary', async () => {
  const p = await abre({
    guion: { destino_propuesto: { pendiente: true }, espacio: { pendiente: true }, consulta: { pendiente: true } },
  });
  await alaCarpeta(p);
  assert.deepEqual(await vista(p), { bytes: '—', libre: '—', version: '—', error: null, instalar: 'off' });
  assert.equal(await p.texto('#btn-siguiente'), 'Instalar');

  const propuesta = await ultima(p, 'destino_propuesto');
  assert.deepEqual(propuesta.args, {});
  await p.responde(propuesta.id, 'D:/Juegos/Marl & Flint');
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'espacio'));
  assert.equal(await p.page.inputValue('#ruta'), 'D:/Juegos/Marl & Flint');
  assert.equal((await p.comandos('consulta')).length, 0, 'free space is asked first');

  const espacio = await ultima(p, 'espacio');
  assert.deepEqual(espacio.args, { dir: 'D:/Juegos/Marl & Flint' });
  await p.responde(espacio.id, { libre: 50 * GIB, hay_dato: true });
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'consulta'));
  assert.deepEqual(await vista(p), {
    bytes: 'consultando el servidor…', libre: '50,00 GB', version: '—', error: null, instalar: 'off',
  });

  const consulta = await ultima(p, 'consulta');
  assert.deepEqual(consulta.args, { dir: 'D:/Juegos/Marl & Flint' });
  await p.responde(consulta.id, resumen({ version: 42 }));
  await hasta(p.page, () => document.getElementById('r-version').textContent === '42');
  assert.deepEqual(await vista(p), { bytes: '3,00 GB', libre: '50,00 GB', version: '42', error: null, instalar: 'on' });
  assert.equal(await p.page.$eval('#r-libre', (n) => n.dataset.bytes), String(50 * GIB));
  await p.cierra();
});

test('a rejected proposal leaves the field empty and asks nothing', async () => {
  const p = await abre({ guion: { destino_propuesto: { rechazo: 'boom' } } });
  await alaCarpeta(p);
  await p.asienta();
  assert.equal(await p.page.inputValue('#ruta'), '');
  assert.equal((await p.comandos('espacio')).length, 0);
  await p.cierra({ erroresEsperados: ['boom'] });
});

test('typing queries once, 450 ms after the last keystroke; the button waits for the answer', async () => {
  const p = await abre({ reloj: true, guion: { consulta: [{ valor: resumen() }, { pendiente: true }] } });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  assert.equal((await vista(p)).instalar, 'on');

  await p.page.focus('#ruta');
  await p.page.keyboard.press('End');
  await p.page.locator('#ruta').pressSequentially('/mf');
  await p.page.clock.runFor(300);
  await p.page.keyboard.type('2');
  await p.page.clock.runFor(449);
  assert.equal((await p.comandos('espacio')).length, 1, 'no query before the pause ends');
  await p.page.clock.runFor(1);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
  const espacios = await p.comandos('espacio');
  assert.equal(espacios.length, 2);
  assert.deepEqual(espacios[1].args, { dir: '/home/jugador/Juegos/Marl & Flint/mf2' });
  assert.equal((await vista(p)).instalar, 'off', 'no answer for this text yet');
  await p.page.clock.runFor(5000);
  assert.equal((await p.comandos('espacio')).length, 2);
  await p.cierra();
});

// Install never rides on another folder's summary: the moment the field changes (typed, pasted or
// chosen with Browse), the download value is void and Install off until the answer for the text
// now in the field arrives. A key pressed right after typing cannot start an install.
for (const cambio of ['typed', 'pasted', 'browsed']) {
  test(`a folder ${cambio}: no summary and Install off until the answer for the new text`, async () => {
    const nueva = '/mnt/llena/juego';
    const p = await abre({
      reloj: true,
      guion: {
        espacio: [{ valor: { libre: 50 * GIB, hay_dato: true } }, { valor: { libre: 0, hay_dato: true } }],
        consulta: [{ valor: resumen() }, { pendiente: true }],
        elige_carpeta: { valor: nueva },
      },
    });
    await alaCarpeta(p);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
    if (cambio === 'browsed') {
      await p.page.click('#btn-examinar');
      await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'espacio').length === 2);
    } else {
      await p.page.focus('#ruta');
      await p.page.keyboard.press('ControlOrMeta+A');
      if (cambio === 'typed') await p.page.keyboard.type(nueva);
      else await p.page.keyboard.insertText(nueva);
    }
    await p.asienta();
    const antes = await vista(p);
    assert.equal(antes.instalar, 'off', 'Install off at once');
    assert.notEqual(antes.bytes, '3,00 GB', "the other folder's download is not shown");
    await p.page.evaluate(() => document.getElementById('btn-siguiente').click());
    await p.asienta();
    assert.equal((await p.comandos('instala')).length, 0, 'no install started');

    await p.page.clock.runFor(450);
    await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
    const consulta = await ultima(p, 'consulta');
    assert.deepEqual(consulta.args, { dir: nueva });
    assert.deepEqual(await vista(p), {
      bytes: 'consultando el servidor…', libre: '0 B', version: '7', error: null, instalar: 'off',
    });
    await p.responde(consulta.id, resumen({ version: 8, bytes: 0, estado: 'aldia' }));
    await hasta(p.page, () => document.getElementById('r-version').textContent === '8');
    assert.deepEqual(await vista(p), { bytes: 'Ya está todo al día.', libre: '0 B', version: '8', error: null, instalar: 'on' });
    await p.cierra();
  });
}

test('the answer of an older query is dropped once a newer one began, whichever comes first', async () => {
  const p = await abre({ reloj: true, guion: { consulta: { pendiente: true } } });
  await alaCarpeta(p);
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'consulta'));
  const a = await ultima(p, 'consulta');

  await p.page.fill('#ruta', '/b');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
  await p.page.fill('#ruta', '/c');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 3);
  const [, b, c] = await p.comandos('consulta');
  assert.deepEqual([b.args, c.args], [{ dir: '/b' }, { dir: '/c' }]);

  await p.responde(a.id, resumen({ version: 1 }));
  await p.responde(c.id, resumen({ version: 3, bytes: 0 }));
  await p.responde(b.id, resumen({ version: 2 }));
  await hasta(p.page, () => document.getElementById('r-version').textContent === '3');
  await p.asienta();
  assert.deepEqual(await vista(p), {
    bytes: 'Ya está todo al día.', libre: '50,00 GB', version: '3', error: null, instalar: 'on',
  });
  await p.cierra();
});

// Two folders typed one after the other while the free space of the first is still being asked:
// whichever free-space answer comes first, only the second folder's answers are shown.
for (const orden of [['a', 'b'], ['b', 'a']]) {
  test(`two folders typed quickly, free space answered ${orden.join(' then ')}: only the second one's answers show`, async () => {
    const p = await abre({
      reloj: true,
      guion: {
        espacio: [{ valor: { libre: 50 * GIB, hay_dato: true } }, { pendiente: true }],
        consulta: [{ valor: resumen() }, { pendiente: true }],
      },
    });
    await alaCarpeta(p);
    await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
    const espacios = {};
    for (const [nombre, n] of [['a', 2], ['b', 3]]) {
      await p.page.fill('#ruta', '/' + nombre);
      await p.page.clock.runFor(450);
      await hasta(p.page, (k) => window.__prueba__.llamadas.filter((l) => l.cmd === 'espacio').length === k, n);
      espacios[nombre] = await ultima(p, 'espacio');
    }
    assert.deepEqual([espacios.a.args, espacios.b.args], [{ dir: '/a' }, { dir: '/b' }]);

    const libres = { a: 1 * GIB, b: 20 * GIB };
    for (const nombre of orden) await p.responde(espacios[nombre].id, { libre: libres[nombre], hay_dato: true });
    await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length >= 2);
    await p.asienta();
    const consultas = (await p.comandos('consulta')).slice(1);
    assert.deepEqual(consultas.map((l) => l.args), [{ dir: '/b' }], 'the first folder is not asked about');
    assert.equal(await p.texto('#r-libre'), '20,00 GB');
    assert.equal((await vista(p)).instalar, 'off', 'no answer for this text yet');

    await p.responde(consultas[0].id, resumen({ version: 9, bytes: 2 * GIB }));
    await hasta(p.page, () => document.getElementById('r-version').textContent === '9');
    assert.deepEqual(await vista(p), { bytes: '2,00 GB', libre: '20,00 GB', version: '9', error: null, instalar: 'on' });
    await p.cierra();
  });
}

// An answer that arrives after the field changed, before the next query began, is not the field's.
test('an answer for a text no longer in the field is dropped even before the next query starts', async () => {
  const p = await abre({ reloj: true, guion: { consulta: [{ valor: resumen() }, { pendiente: true }] } });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', '/a');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
  const a = await ultima(p, 'consulta');
  await p.page.fill('#ruta', '/ab');
  await p.responde(a.id, resumen({ version: 1, bytes: 900 * GIB }));
  await p.asienta();
  assert.deepEqual(await vista(p), { bytes: '—', libre: '50,00 GB', version: '7', error: null, instalar: 'off' });
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 3);
  assert.deepEqual((await ultima(p, 'consulta')).args, { dir: '/ab' });
  await p.cierra();
});

test('emptying the field: ruta_vacia, dashes, last free space kept, Install off, late answer dropped', async () => {
  const p = await abre({ reloj: true, guion: { consulta: [{ valor: resumen() }, { pendiente: true }] } });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', '/otra');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
  const tarde = await ultima(p, 'consulta');

  await p.page.fill('#ruta', '   ');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  const esperado = { bytes: '—', libre: '50,00 GB', version: '—', error: 'Escribe una carpeta.', instalar: 'off' };
  assert.deepEqual(await vista(p), esperado);
  assert.equal((await p.comandos('espacio')).length, 2, 'an empty field asks nothing');

  await p.responde(tarde.id, resumen({ version: 99 }));
  await p.asienta();
  assert.deepEqual(await vista(p), esperado);
  await p.cierra();
});

test('a query overtaken while its free space is asked neither asks the status nor paints', async () => {
  const p = await abre({ reloj: true, guion: { espacio: [{ valor: { libre: 50 * GIB, hay_dato: true } }, { pendiente: true }] } });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', '/lenta');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'espacio').length === 2);
  const lenta = await ultima(p, 'espacio');
  await p.page.fill('#ruta', '');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));

  await p.responde(lenta.id, { libre: 2 * GIB, hay_dato: true });
  await p.asienta();
  assert.equal((await p.comandos('consulta')).length, 1);
  assert.deepEqual(await vista(p), {
    bytes: '—', libre: '50,00 GB', version: '—', error: 'Escribe una carpeta.', instalar: 'off',
  });
  await p.cierra();
});

test('entering the folder step again with only blanks in the field proposes and asks nothing', async () => {
  const p = await abre({ reloj: true });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', '  ');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  await p.page.click('#btn-atras');
  await p.siguiente();
  await p.asienta();
  assert.equal(await p.page.inputValue('#ruta'), '  ');
  assert.equal((await p.comandos('destino_propuesto')).length, 1);
  assert.equal((await p.comandos('espacio')).length, 1);
  assert.equal((await vista(p)).instalar, 'off');
  await p.cierra();
});

for (const caso of [
  {
    nombre: 'known free space below the download blocks the install',
    espacio: { libre: 1 * GIB, hay_dato: true },
    consulta: resumen(),
    vista: { bytes: '3,00 GB', libre: '1,00 GB', version: '7', error: 'No hay espacio suficiente en ese disco.', instalar: 'off' },
  },
  {
    nombre: 'free space equal to the download allows it',
    espacio: { libre: 3 * GIB, hay_dato: true },
    consulta: resumen(),
    vista: { bytes: '3,00 GB', libre: '3,00 GB', version: '7', error: null, instalar: 'on' },
  },
  {
    nombre: 'unknown free space never blocks',
    espacio: { libre: 0, hay_dato: false },
    consulta: resumen({ bytes: 900 * GIB }),
    vista: { bytes: '900,00 GB', libre: '—', version: '7', error: null, instalar: 'on' },
  },
  {
    nombre: 'a figure without hay_dato counts as none',
    espacio: { libre: 5, hay_dato: false },
    consulta: resumen(),
    vista: { bytes: '3,00 GB', libre: '—', version: '7', error: null, instalar: 'on' },
  },
  {
    nombre: 'a full disk (0 free, with a figure) is no room',
    espacio: { libre: 0, hay_dato: true },
    consulta: resumen(),
    vista: { bytes: '3,00 GB', libre: '0 B', version: '7', error: 'No hay espacio suficiente en ese disco.', instalar: 'off' },
  },
  {
    nombre: 'a full disk still allows an up-to-date folder',
    espacio: { libre: 0, hay_dato: true },
    consulta: resumen({ estado: 'aldia', bytes: 0, binarios: 0, bloques: 0 }),
    vista: { bytes: 'Ya está todo al día.', libre: '0 B', version: '7', error: null, instalar: 'on' },
  },
  {
    nombre: 'up to date (bytes 0) still allows an install',
    espacio: { libre: 1, hay_dato: true },
    consulta: resumen({ estado: 'aldia', bytes: 0, binarios: 0, bloques: 0 }),
    vista: { bytes: 'Ya está todo al día.', libre: '1 B', version: '7', error: null, instalar: 'on' },
  },
  {
    nombre: 'an error answer shows its text and blocks the install',
    espacio: { libre: 50 * GIB, hay_dato: true },
    consulta: resumen({ estado: 'error', version: 0, bytes: 0, error: 'descargar el manifest del repo: <b>HTTP 503</b>' }),
    vista: { bytes: '—', libre: '50,00 GB', version: '—', error: 'descargar el manifest del repo: <b>HTTP 503</b>', instalar: 'off' },
  },
  {
    nombre: 'an error answer without text shows an empty error line',
    espacio: { libre: 50 * GIB, hay_dato: true },
    consulta: resumen({ estado: 'error', version: 0, bytes: 0, error: null }),
    vista: { bytes: '—', libre: '50,00 GB', version: '—', error: '', instalar: 'off' },
  },
]) {
  test(`summary: ${caso.nombre}`, async () => {
    const p = await abre({ guion: { espacio: { valor: caso.espacio }, consulta: { valor: caso.consulta } } });
    await alaCarpeta(p);
    await hasta(p.page, () => document.getElementById('r-bytes').textContent !== 'consultando el servidor…'
      && window.__prueba__.llamadas.some((l) => l.cmd === 'consulta'));
    await p.asienta();
    assert.deepEqual(await vista(p), caso.vista);
    // Texts from the program are text, never markup.
    assert.equal(await p.page.$eval('#carpeta-err', (n) => n.children.length), 0);
    await p.cierra();
  });
}

// Nothing in the middle area reaches past the window's right edge, and nothing scrolls sideways.
async function cabeEnAncho(p) {
  return p.page.evaluate(() => {
    const m = document.querySelector('main');
    const d = document.scrollingElement;
    const fuera = [...m.querySelectorAll('*')].filter((n) => n.getBoundingClientRect().right > window.innerWidth + 0.5);
    return { main: m.scrollWidth <= m.clientWidth, documento: d.scrollWidth <= d.clientWidth, fuera: fuera.map((n) => n.id || n.localName) };
  });
}

// The program refuses a folder that the install could not even begin in (its texts as it writes them
// for these folders); the page shows the text under the field, within the window, and Install stays off.
test('a folder that cannot hold the install: the text under the field, Install off, within the window', async () => {
  const crear = 'crear la carpeta de instalación: ';
  const largo = '/home/jugador/' + 'n'.repeat(300);
  const casos = [
    ['relative dir', 'ruta relativa no permitida como carpeta de instalación: "relative dir"'],
    ['~/games', 'ruta relativa no permitida como carpeta de instalación: "~/games"'],
    ['/home/jugador/notas.txt', crear + 'Not a directory (os error 20)'],
    ['/srv/ajena', crear + 'Permission denied (os error 13)'],
    ['/srv/inmutable/juego', crear + 'Operation not permitted (os error 1)'],
    [largo, crear + 'File name too long (os error 36)'],
  ];
  const p = await abre({
    reloj: true,
    guion: {
      consulta: [
        { valor: resumen() },
        ...casos.map(([, error]) => ({ valor: resumen({ estado: 'error', version: 0, bytes: 0, error }) })),
      ],
    },
  });
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  for (const [i, [carpeta, error]] of casos.entries()) {
    await p.page.fill('#ruta', carpeta);
    await p.page.clock.runFor(450);
    await hasta(p.page, (n) => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === n, i + 2);
    await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
    assert.deepEqual((await ultima(p, 'consulta')).args, { dir: carpeta });
    assert.deepEqual(await vista(p), { bytes: '—', libre: '50,00 GB', version: '7', error, instalar: 'off' }, carpeta);
    assert.deepEqual(await cabeEnAncho(p), { main: true, documento: true, fuera: [] }, carpeta);
  }
  await p.cierra();
});

test('a long unbroken text from the program wraps within the window', async () => {
  const error = `parsear el manifest del repo: manifest inseguro: string "${'a'.repeat(1500)}"`;
  const p = await abre({ guion: { consulta: { valor: resumen({ estado: 'error', version: 0, bytes: 0, error }) } } });
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  assert.equal((await vista(p)).error, error);
  assert.deepEqual(await cabeEnAncho(p), { main: true, documento: true, fuera: [] });
  await p.cierra();
});

// A key that a depot lists can carry bidirectional controls: what reorders or hides text is written
// out, never obeyed (the embedding, override and isolate controls, the marks LRM, RLM and ALM, the
// line and paragraph separators). Joiners, soft hyphens, variation selectors and other format
// characters belong to how names are written, and show as they are.
test('in an error, what reorders or hides text is shown escaped; joiners and the like as written', async () => {
  const escapados = [0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0x2028, 0x2029];
  const tal_cual = 'بازی\u200cها 👨\u200d👩\u200d👧 ca\u00adsa ❤\ufe0f 🏴\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f} a\u200bb\u2060c\ufeff';
  const error = 'descargar \u202e' + 'exe.buh: HTTP 500 ' + escapados.map((c) => String.fromCodePoint(c)).join('') + ' ' + tal_cual;
  const p = await abre({ guion: { consulta: { valor: resumen({ estado: 'error', version: 0, bytes: 0, error }) } } });
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  assert.equal(
    (await vista(p)).error,
    String.raw`descargar \u{202e}exe.buh: HTTP 500 ` + escapados.map((c) => '\\u{' + c.toString(16) + '}').join('') + ' ' + tal_cual,
  );
  await p.cierra();
});

test('an error answer keeps the version shown before; the next good answer clears the line', async () => {
  const p = await abre({
    reloj: true,
    guion: {
      consulta: [
        { valor: resumen({ version: 7 }) },
        { valor: resumen({ estado: 'error', version: 0, bytes: 0, error: 'sin red' }) },
        { valor: resumen({ version: 8 }) },
      ],
    },
  });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', '/x');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  assert.deepEqual(await vista(p), { bytes: '—', libre: '50,00 GB', version: '7', error: 'sin red', instalar: 'off' });
  await p.page.fill('#ruta', '/y');
  await p.page.clock.runFor(450);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '8');
  assert.deepEqual(await vista(p), { bytes: '3,00 GB', libre: '50,00 GB', version: '8', error: null, instalar: 'on' });
  await p.cierra();
});

test('browse sends the field unchanged and queries a chosen folder at once', async () => {
  const p = await abre({
    reloj: true,
    guion: { elige_carpeta: [{ valor: null }, { valor: '' }, { valor: '/elegida/<i>x</i>' }] },
  });
  await alaCarpeta(p);
  await hasta(p.page, () => document.getElementById('r-version').textContent === '7');
  await p.page.fill('#ruta', ' /a ');
  for (let i = 0; i < 2; i++) {
    await p.page.click('#btn-examinar');
    await p.asienta();
    assert.equal(await p.page.inputValue('#ruta'), ' /a ', 'cancelled: nothing changes');
  }
  await p.page.click('#btn-examinar');
  await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'espacio').length === 2);
  assert.deepEqual((await p.comandos('elige_carpeta')).map((l) => l.args), [
    { actual: ' /a ' }, { actual: ' /a ' }, { actual: ' /a ' },
  ]);
  assert.equal(await p.page.inputValue('#ruta'), '/elegida/<i>x</i>');
  assert.deepEqual((await ultima(p, 'espacio')).args, { dir: '/elegida/<i>x</i>' });
  await p.cierra();
});

// A text field drops line breaks: a folder picked with one in its name would show (and be installed
// into) as another folder. It is refused: the field keeps its text, the line says why and names the
// folder with its control characters written out, Install stays off until the field changes, and an
// answer still in flight for the field's text does not bring Install back.
for (const [locale, rechazo] of [
  ['es-ES', String.raw`Esa carpeta no se puede usar: su nombre lleva caracteres de control (/home/jugador/nl\u{a}dir\u{d}).`],
  ['en-GB', String.raw`That folder cannot be used: its name has control characters (/home/jugador/nl\u{a}dir\u{d}).`],
  ['tr-TR', String.raw`Bu klasör kullanılamaz: adında denetim karakterleri var (/home/jugador/nl\u{a}dir\u{d}).`],
]) {
  test(`browse, ${locale}: a folder the field cannot hold exactly is refused, never replaced`, async () => {
    const elegida = '/home/jugador/nl\ndir\r';
    const p = await abre({
      reloj: true,
      locale,
      guion: { consulta: [{ valor: resumen() }, { pendiente: true }], elige_carpeta: { valor: elegida } },
    });
    await alaCarpeta(p);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
    await p.page.fill('#ruta', '/antes');
    await p.page.clock.runFor(450);
    await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
    const enVuelo = await ultima(p, 'consulta');

    await p.page.click('#btn-examinar');
    await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
    await p.responde(enVuelo.id, resumen({ version: 9 }));
    await p.page.clock.runFor(5000);
    await p.asienta();
    assert.equal(await p.page.inputValue('#ruta'), '/antes', 'the field keeps its text');
    const v = await vista(p);
    assert.deepEqual({ ...v, libre: null }, { bytes: '—', libre: null, version: '7', error: rechazo, instalar: 'off' });
    assert.equal((await p.comandos('espacio')).length, 2, 'the refused folder is not asked about');
    assert.equal((await p.comandos('consulta')).length, 2);

    // Typing again queries the field as usual.
    await p.page.fill('#ruta', '/despues');
    await p.page.clock.runFor(450);
    await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 3);
    assert.deepEqual((await ultima(p, 'consulta')).args, { dir: '/despues' });
    assert.equal(await p.visible('#carpeta-err'), false);
    await p.cierra();
  });
}

// The proposed folder comes from the environment and can hold a line break too: it is refused the
// same way, and the field stays empty.
test('a proposed folder the field cannot hold exactly is refused, never replaced', async () => {
  const p = await abre({ guion: { destino_propuesto: { valor: '/home/jugador/nl\ndir' } } });
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  await p.asienta();
  assert.equal(await p.page.inputValue('#ruta'), '');
  assert.deepEqual(await vista(p), {
    bytes: '—', libre: '—', version: '—',
    error: String.raw`Esa carpeta no se puede usar: su nombre lleva caracteres de control (/home/jugador/nl\u{a}dir).`,
    instalar: 'off',
  });
  assert.equal((await p.comandos('espacio')).length, 0);
  await p.cierra();
});

test('a language change after a query leaves the summary in the old language until the next query', async () => {
  const p = await abre({ guion: { espacio: { valor: { libre: 1 * GIB, hay_dato: true } } } });
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('carpeta-err').classList.contains('hidden'));
  await p.page.click('#btn-atras');
  await p.page.click('#btn-atras');
  await p.page.click('#idiomas button:nth-child(2)');
  await p.siguiente();
  await p.siguiente();
  assert.deepEqual(await vista(p), {
    bytes: '3,00 GB', libre: '1,00 GB', version: '7', error: 'No hay espacio suficiente en ese disco.', instalar: 'off',
  });
  assert.equal(await p.texto('#btn-siguiente'), 'Install');
  assert.equal(await p.texto('[data-t="carpeta_libre"]'), 'free space');
  await p.cierra();
});
