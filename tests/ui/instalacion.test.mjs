// The install: the call, the final views and their button, the progress events and the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, alaCarpeta, hasta, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

const GIB = 1024 ** 3;

async function estado(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const oculto = (id) => $(id).classList.contains('hidden');
    const b = $('btn-siguiente');
    return {
      visibles: [...document.querySelectorAll('main > section')].filter((s) => !s.classList.contains('hidden')).map((s) => s.id),
      pasos: [...document.querySelectorAll('#pasos li')].map((li) => li.className),
      atras: oculto('btn-atras') ? 'oculto' : 'visible',
      siguiente: oculto('btn-siguiente') ? 'oculto' : `${b.textContent}${b.disabled ? ' (off)' : ''}`,
      mal: $('v-fin').classList.contains('mal'),
      fin: $('fin-sub').textContent,
      error: oculto('fin-err') ? null : $('fin-err').textContent,
    };
  });
}

// Folder step with a summary that allows the install; `campo` is typed into the field first.
async function listoParaInstalar(p, campo) {
  await alaCarpeta(p);
  await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  if (campo !== undefined) {
    await p.page.fill('#ruta', campo);
    await p.page.clock.runFor(450);
    await hasta(p.page, () => window.__prueba__.llamadas.filter((l) => l.cmd === 'consulta').length === 2);
    await hasta(p.page, () => !document.getElementById('btn-siguiente').disabled);
  }
}

const finVisible = (p) => hasta(p.page, () => !document.getElementById('v-fin').classList.contains('hidden'));

test('while installing: installing view, step 4 current, no buttons; one call however often Next fires', async () => {
  const p = await abre({ guion: { instala: { pendiente: true } } });
  await listoParaInstalar(p);
  await p.page.evaluate(() => {
    const b = document.getElementById('btn-siguiente');
    b.click();
    b.click();
  });
  await p.asienta();
  assert.deepEqual(await estado(p), {
    visibles: ['v-instalando'],
    pasos: ['hecho', 'hecho', 'hecho', 'activo'],
    atras: 'oculto',
    siguiente: 'oculto',
    mal: false,
    fin: '',
    error: null,
  });
  const llamadas = await p.comandos('instala');
  assert.equal(llamadas.length, 1);
  assert.deepEqual(llamadas[0].args, { dir: '/home/jugador/Juegos/Marl & Flint', idioma: 'es' });
  await p.cierra();
});

test('install answered true: success view, Play starts the launcher and then closes the window', async () => {
  const p = await abre({ reloj: true });
  await listoParaInstalar(p, '  /juegos/mf  ');
  await p.siguiente();
  await finVisible(p);
  assert.deepEqual(await estado(p), {
    visibles: ['v-fin'],
    pasos: ['hecho', 'hecho', 'hecho', 'activo'],
    atras: 'oculto',
    siguiente: 'Jugar',
    mal: false,
    fin: 'El juego está instalado. Puedes abrirlo desde el icono del escritorio.',
    error: null,
  });
  assert.deepEqual([await p.texto('#fin-tic'), await p.texto('#fin-titulo')], ['✓', 'Listo']);
  assert.deepEqual((await p.comandos('instala'))[0].args, { dir: '/juegos/mf', idioma: 'es' });
  await p.siguiente();
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'window.close'));
  const orden = (await p.llamadas()).map((l) => l.cmd).filter((c) => c === 'lanza_hub' || c.startsWith('window.'));
  assert.deepEqual(orden, ['lanza_hub', 'window.close']);
  assert.deepEqual((await p.comandos('lanza_hub'))[0].args, { dir: '/juegos/mf' });
  await p.cierra();
});

test('install answered false: the text names the folder as sent, Play still starts the launcher', async () => {
  const p = await abre({ reloj: true, locale: 'en-GB', guion: { instala: { valor: false } } });
  await listoParaInstalar(p, ' /j/$&$1 x ');
  await p.siguiente();
  await finVisible(p);
  const e = await estado(p);
  assert.equal(e.fin, 'The game is installed in /j/$&$1 x, but the shortcut could not be created.');
  assert.equal(e.siguiente, 'Play');
  assert.equal(e.mal, false);
  assert.deepEqual((await p.comandos('instala'))[0].args, { dir: '/j/$&$1 x', idioma: 'en' });
  await p.siguiente();
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'window.close'));
  assert.equal((await p.comandos('lanza_hub')).length, 1);
  await p.cierra();
});

// Names are shown as written: a Persian folder needs its zero-width non-joiner, an emoji family its
// joiners, a flag its tag characters; a soft hyphen and a variation selector are part of the name too.
test('install answered false: a folder with joiners and the like is named as written', async () => {
  const carpeta = '/home/u/بازی\u200cها/👨\u200d👩\u200d👧/ca\u00adsa ❤\ufe0f 🏴\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f}';
  const p = await abre({ reloj: true, guion: { instala: { valor: false } } });
  await listoParaInstalar(p, carpeta);
  await p.siguiente();
  await finVisible(p);
  assert.equal((await estado(p)).fin, `El juego está instalado en ${carpeta}, pero no se pudo crear el acceso directo.`);
  assert.deepEqual((await p.comandos('instala'))[0].args, { dir: carpeta, idioma: 'es' });
  await p.cierra();
});

// Play that fails says so: with the launcher gone (or on a folder that may not run programs) the
// window stays open, the final view says the launcher could not be started and where, and its button
// becomes Close, which closes without trying again.
for (const [locale, texto, cerrar] of [
  ['es-ES', 'No se pudo iniciar el lanzador del juego en /juegos/mf\u{200c}x \\u{202e}.', 'Cerrar'],
  ['en-GB', 'The game launcher in /juegos/mf\u{200c}x \\u{202e} could not be started.', 'Close'],
  ['tr-TR', '/juegos/mf\u{200c}x \\u{202e} klasöründeki oyun başlatıcısı açılamadı.', 'Kapat'],
]) {
  test(`Play answered false, ${locale}: the window stays open and the final view says so`, async () => {
    const p = await abre({ reloj: true, locale, guion: { lanza_hub: { valor: false } } });
    await listoParaInstalar(p, ' /juegos/mf\u200cx \u202e ');
    await p.siguiente();
    await finVisible(p);
    const antes = await estado(p);
    await p.siguiente();
    await hasta(p.page, () => !document.getElementById('fin-err').classList.contains('hidden'));
    await p.asienta();
    assert.equal((await p.llamadas()).some((l) => l.cmd === 'window.close'), false, 'the window stays open');
    assert.deepEqual((await p.comandos('lanza_hub')).map((l) => l.args), [{ dir: '/juegos/mf\u200cx \u202e' }]);
    assert.deepEqual(await estado(p), { ...antes, siguiente: cerrar, error: texto });
    await p.siguiente();
    await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'window.close'));
    assert.equal((await p.comandos('lanza_hub')).length, 1, 'Close starts nothing');
    await p.cierra();
  });
}

test('install rejected: failure view with the text as sent, logged; Close starts nothing', async () => {
  const motivo = 'descargar el bloque 00000012: <script>x()</script> HTTP 404';
  const p = await abre({ guion: { instala: { rechazo: motivo } } });
  await listoParaInstalar(p);
  await p.siguiente();
  await finVisible(p);
  assert.deepEqual(await estado(p), {
    visibles: ['v-fin'],
    pasos: ['hecho', 'hecho', 'hecho', 'activo'],
    atras: 'oculto',
    siguiente: 'Cerrar',
    mal: true,
    fin: 'La instalación no pudo terminar.',
    error: motivo,
  });
  assert.deepEqual([await p.texto('#fin-tic'), await p.texto('#fin-titulo')], ['✕', 'No se pudo instalar']);
  assert.equal(await p.page.$eval('#fin-err', (n) => n.children.length), 0);
  const tic = await p.page.$eval('.tic', (n) => getComputedStyle(n).color);
  assert.equal(tic, 'rgb(224, 122, 114)', 'the tick takes the critical colour');
  assert.deepEqual(await p.page.$$eval('#log > div', (ds) => ds.map((d) => [d.className, d.textContent])), [['mal', motivo]]);
  await p.siguiente();
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'window.close'));
  assert.equal((await p.comandos('lanza_hub')).length, 0);
  await p.cierra();
});

test('a rejected launcher start leaves the window open', async () => {
  const p = await abre({ guion: { lanza_hub: { rechazo: 'invalid args' } } });
  await listoParaInstalar(p);
  await p.siguiente();
  await finVisible(p);
  await p.siguiente();
  await hasta(p.page, () => window.__prueba__.llamadas.some((l) => l.cmd === 'lanza_hub'));
  await p.asienta();
  assert.equal((await p.llamadas()).some((l) => l.cmd === 'window.close'), false);
  await p.cierra({ erroresEsperados: ['invalid args'] });
});

test('progress events: phase texts, bar, percentage, bytes, speed, remaining time and the log', async () => {
  const p = await abre({ reloj: true, guion: { instala: { pendiente: true } } });
  await listoParaInstalar(p);
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('v-instalando').classList.contains('hidden'));

  const medidas = () => p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      sub: $('inst-sub').textContent,
      barra: $('prog-bar').style.width,
      pct: $('inst-pct').textContent,
      vel: $('inst-vel').textContent,
      bytes: $('inst-bytes').textContent,
      archivo: $('inst-archivo').textContent,
      eta: $('inst-eta').textContent,
    };
  });
  const a = (cambios) => p.avance({ fase: 'blocks', bajado: 0, total: 0, mbps: 0, archivo: '', aviso: null, ...cambios });

  assert.deepEqual(await medidas(), {
    sub: 'No cierres la ventana.', barra: '', pct: '0,00 %', vel: '—', bytes: '0 B / 0 B', archivo: '', eta: '',
  });
  await a({ fase: 'manifest' });
  assert.equal((await medidas()).sub, 'consultando el servidor');
  await a({ fase: 'binaries', archivo: 'hub.exe' });
  assert.deepEqual(await medidas(), {
    sub: 'preparando la carpeta', barra: '', pct: '0,00 %', vel: '—', bytes: '0 B / 0 B', archivo: 'hub.exe', eta: '',
  });
  await a({ bajado: 1 * GIB, total: 4 * GIB, mbps: 10, archivo: 'blocks/00000001.mfb' });
  const conVelocidad = {
    sub: 'descargando el juego', barra: '25%', pct: '25,00 %', vel: '10,00 MB/s', bytes: '1,00 GB / 4,00 GB',
    archivo: 'blocks/00000001.mfb', eta: 'quedan 5:22',
  };
  assert.deepEqual(await medidas(), conVelocidad);
  // At 0.01 MB/s or less speed and remaining time keep their texts.
  await a({ bajado: 2 * GIB, total: 4 * GIB, mbps: 0.01 });
  assert.deepEqual(await medidas(), { ...conVelocidad, barra: '50%', pct: '50,00 %', bytes: '2,00 GB / 4,00 GB' });
  await a({ bajado: 2 * GIB, total: 4 * GIB, mbps: null });
  assert.equal((await medidas()).vel, '10,00 MB/s');
  // More done than the total: the remaining time empties, the percentage stops at 100.
  await a({ bajado: 5 * GIB, total: 4 * GIB, mbps: 12.345 });
  assert.deepEqual(await medidas(), {
    ...conVelocidad, barra: '125%', pct: '100,00 %', vel: '12,35 MB/s', bytes: '5,00 GB / 4,00 GB', eta: '',
  });
  await a({ fase: 'aviso', aviso: 'el repo no publica «hub.exe»' });
  await a({ fase: 'done', bajado: 4 * GIB, total: 4 * GIB });
  assert.equal((await medidas()).sub, 'descargando el juego', '"done" has no text');
  await a({ fase: 'shortcut', archivo: '<img src=x>' });
  assert.equal((await medidas()).sub, 'creando el acceso directo');
  assert.equal((await medidas()).archivo, '<img src=x>');
  assert.equal(await p.page.$$eval('#inst-archivo *, #log *', (ns) => ns.filter((n) => n.localName !== 'div').length), 0);

  assert.deepEqual(await p.page.$$eval('#log > div', (ds) => ds.map((d) => [d.className, d.textContent])), [
    ['', 'hub.exe'],
    ['', 'blocks/00000001.mfb'],
    ['mal', 'el repo no publica «hub.exe»'],
    ['', '<img src=x>'],
  ]);
  await p.cierra();
});

// A dead depot: the ticker goes on reporting the same bytes (or nothing comes at all). One slow
// period keeps the last speed and time left; 3 s without a byte empties them until bytes move again.
test('3 s without a byte empties the speed and the time left; one slow period keeps them', async () => {
  const p = await abre({ reloj: true, guion: { instala: { pendiente: true } } });
  await listoParaInstalar(p);
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('v-instalando').classList.contains('hidden'));
  const cifras = () => Promise.all([p.texto('#inst-vel'), p.texto('#inst-eta'), p.texto('#inst-pct')]);
  const a = (bajado, mbps) => p.avance({ fase: 'blocks', bajado, total: 4 * GIB, mbps, archivo: '', aviso: null });

  await a(1 * GIB, 10);
  const conVelocidad = ['10,00 MB/s', 'quedan 5:22', '25,00 %'];
  assert.deepEqual(await cifras(), conVelocidad);
  for (let i = 0; i < 9; i++) {
    await p.page.clock.runFor(300);
    await a(1 * GIB, i === 0 ? 0.01 : 0);
  }
  await p.page.clock.runFor(299);
  assert.deepEqual(await cifras(), conVelocidad, 'not yet 3 s without a byte');
  await p.page.clock.runFor(1);
  assert.deepEqual(await cifras(), ['—', '', '25,00 %']);
  // The ticker's speed can lag behind the bytes: without a new byte it is not believed.
  await a(1 * GIB, 4);
  assert.deepEqual(await cifras(), ['—', '', '25,00 %']);
  await a(2 * GIB, 8);
  assert.deepEqual(await cifras(), ['8,00 MB/s', 'quedan 4:28', '50,00 %']);

  // No report at all for 3 s: the same.
  await p.page.clock.runFor(3000);
  assert.deepEqual(await cifras(), ['—', '', '50,00 %']);
  await a(3 * GIB, 8);
  assert.deepEqual(await cifras(), ['8,00 MB/s', 'quedan 2:14', '75,00 %']);
  await p.avance({ fase: 'done', bajado: 4 * GIB, total: 4 * GIB, mbps: 0, archivo: '', aviso: null });
  await p.page.clock.runFor(10000);
  assert.deepEqual(await cifras(), ['8,00 MB/s', 'quedan 2:14', '100,00 %'], 'after "done" nothing is stalled');
  await p.cierra();
});

// A depot's keys and file names reach the page in warnings, file names and failures: their
// bidirectional controls are written out wherever they land, never obeyed.
test('bidirectional controls from the depot are shown escaped in the file, the log and the failure', async () => {
  const rlo = '\u202e';
  const motivo = `descargar ${rlo}exe.buh: HTTP 500 Internal Server Error`;
  const p = await abre({ guion: { instala: { pendiente: true } } });
  await listoParaInstalar(p);
  await p.siguiente();
  await hasta(p.page, () => !document.getElementById('v-instalando').classList.contains('hidden'));
  await p.avance({ fase: 'binaries', bajado: 0, total: 10, mbps: 0, archivo: `${rlo}gpj.exe\u2066x\u2069`, aviso: null });
  await p.avance({ fase: 'aviso', bajado: 0, total: 0, mbps: 0, archivo: '', aviso: `el repo no publica «${rlo}exe.buh»` });
  assert.equal(await p.texto('#inst-archivo'), String.raw`\u{202e}gpj.exe\u{2066}x\u{2069}`);
  const instala = (await p.comandos('instala'))[0];
  await p.rechaza(instala.id, motivo);
  await hasta(p.page, () => !document.getElementById('v-fin').classList.contains('hidden'));
  const escapado = String.raw`descargar \u{202e}exe.buh: HTTP 500 Internal Server Error`;
  assert.equal(await p.texto('#fin-err'), escapado);
  assert.deepEqual(await p.page.$$eval('#log > div', (ds) => ds.map((d) => d.textContent)), [
    String.raw`\u{202e}gpj.exe\u{2066}x\u{2069}`,
    String.raw`el repo no publica «\u{202e}exe.buh»`,
    escapado,
  ]);
  await p.cierra();
});

test('a 3000-character folder or failure text wraps within the final view', async () => {
  const nombre = '/' + 'x'.repeat(3000);
  for (const instala of [{ valor: false }, { rechazo: `escribir ${nombre}/.mf_install.json: File name too long (os error 36)` }]) {
    const p = await abre({ reloj: true, guion: { instala } });
    await listoParaInstalar(p, nombre);
    await p.siguiente();
    await finVisible(p);
    const m = await p.page.evaluate(() => {
      const main = document.querySelector('main');
      const d = document.scrollingElement;
      const fuera = [...main.querySelectorAll('*')].filter((n) => n.getBoundingClientRect().right > window.innerWidth + 0.5);
      return {
        texto: document.getElementById('fin-sub').textContent.length + document.getElementById('fin-err').textContent.length,
        main: main.scrollWidth <= main.clientWidth,
        documento: d.scrollWidth <= d.clientWidth,
        fuera: fuera.map((n) => n.id || n.localName),
      };
    });
    assert.ok(m.texto > 3000, 'the name is shown');
    assert.deepEqual({ ...m, texto: true }, { texto: true, main: true, documento: true, fuera: [] }, JSON.stringify(instala).slice(0, 20));
    await p.cierra();
  }
});

test('remaining time where each language puts it', async () => {
  for (const [locale, eta, vel] of [['en-GB', '1:00:00 left', '1.00 MB/s'], ['tr-TR', '1:00:00 kaldı', '1,00 MB/s']]) {
    const p = await abre({ locale, guion: { instala: { pendiente: true } } });
    await listoParaInstalar(p);
    await p.siguiente();
    await p.avance({ fase: 'blocks', bajado: 0, total: 3600 * 1e6, mbps: 1, archivo: '', aviso: null });
    assert.equal(await p.texto('#inst-eta'), eta);
    assert.equal(await p.texto('#inst-vel'), vel);
    await p.cierra();
  }
});

test('a failure is headed as one, with a ✕ mark, in each language; success keeps ✓ and its heading', async () => {
  for (const [locale, fallo, exito] of [
    ['es-ES', 'No se pudo instalar', 'Listo'],
    ['en-GB', 'Installation failed', 'Done'],
    ['tr-TR', 'Kurulum başarısız', 'Hazır'],
  ]) {
    for (const [instala, tic, titulo] of [[{ rechazo: 'x' }, '✕', fallo], [{ valor: false }, '✓', exito]]) {
      const p = await abre({ locale, guion: { instala } });
      await listoParaInstalar(p);
      await p.siguiente();
      await finVisible(p);
      const vista = await p.page.evaluate(() => {
        const tic = document.getElementById('fin-tic');
        return { tic: tic.textContent, titulo: document.getElementById('fin-titulo').textContent, color: getComputedStyle(tic).color };
      });
      assert.deepEqual(vista, { tic, titulo, color: tic === '✕' ? 'rgb(224, 122, 114)' : 'rgb(100, 197, 138)' }, locale);
      await p.cierra();
    }
  }
});

test('the figures speak the chosen language from the first frame of the install', async () => {
  for (const [locale, inicio, luego] of [
    ['en-GB', ['0.00 %', '0 B / 0 B'], ['13.03 %', '1,000 B / 7.49 KB']],
    ['tr-TR', ['0,00 %', '0 B / 0 B'], ['13,03 %', '1.000 B / 7,49 KB']],
    ['es-ES', ['0,00 %', '0 B / 0 B'], ['13,03 %', '1000 B / 7,49 KB']],
  ]) {
    const p = await abre({ locale, guion: { instala: { pendiente: true } } });
    await listoParaInstalar(p);
    await p.siguiente();
    await hasta(p.page, () => !document.getElementById('v-instalando').classList.contains('hidden'));
    const cifras = () => Promise.all([p.texto('#inst-pct'), p.texto('#inst-bytes')]);
    assert.deepEqual(await cifras(), inicio, `${locale}: before any report`);
    await p.avance({ fase: 'manifest', bajado: 0, total: 0, mbps: 0, archivo: '', aviso: null });
    assert.deepEqual(await cifras(), inicio, `${locale}: a report without a total`);
    await p.avance({ fase: 'blocks', bajado: 1000, total: 7674, mbps: 0, archivo: '', aviso: null });
    assert.deepEqual(await cifras(), luego, locale);
    await p.cierra();
  }
});
