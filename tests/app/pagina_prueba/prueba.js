// Checks of the bridge from inside the page; the report goes to the test program.
(async () => {
  const M = window.__MARCO__;
  const fallos = [];
  const igual = (nombre, obtenido, esperado) => {
    if (JSON.stringify(obtenido) !== JSON.stringify(esperado))
      fallos.push(nombre + ': ' + JSON.stringify(obtenido) + ' != ' + JSON.stringify(esperado));
  };
  const rechazo = (p) => p.then((v) => ({ resuelto: v }), (e) => e);

  igual('origen', location.href, 'mf://localhost/index.html');
  igual('inline', window.__inline === true, false);
  igual('atributo style', getComputedStyle(document.getElementById('estilo')).width === '77px', false);
  const e2 = document.getElementById('estilo2');
  e2.style.width = '33px';
  igual('propiedad style', getComputedStyle(e2).width, '33px');

  igual('destino_propuesto', await M.core.invoke('destino_propuesto', { cualquiera: 1 }), '/tmp/mf-destino');
  igual('espacio dir 5', await rechazo(M.core.invoke('espacio', { dir: 5 })),
    'invalid args `dir` for command `espacio`: invalid type: integer `5`, expected a string');
  igual('instala sin idioma', await rechazo(M.core.invoke('instala', { dir: 'D:/Juegos' })),
    'invalid args `idioma` for command `instala`: command instala missing required key idioma');
  igual('bytes', await rechazo(M.core.invoke('espacio', new Uint8Array([1, 2]))),
    'invalid args `dir` for command `espacio`: command espacio expected a value for key dir but the IPC call used a bytes payload');
  const resumen = await M.core.invoke('consulta', { dir: '/tmp' });
  igual('consulta', Object.keys(resumen), ['estado', 'version', 'bytes', 'binarios', 'bloques', 'falta_hub', 'error']);
  igual('Consulta', await rechazo(M.core.invoke('Consulta', {})), 'Command Consulta not found');
  igual('acl', await rechazo(M.core.invoke('plugin:window|set_title', { title: 'x' })),
    'Command plugin:window|set_title not allowed by ACL');
  igual('no provisto', await rechazo(M.core.invoke('plugin:window|is_maximized', {})), 'Command is_maximized not found');
  igual('maximizar', await M.core.invoke('plugin:window|internal_toggle_maximize', {}), null);
  igual('fetch', await fetch('http://127.0.0.1:9/').then(() => 'llegó', () => 'rechazado'), 'rechazado');

  // Replies and rejections reach the page as valid text, whatever bytes the program put in them.
  igual('respuesta utf8', await M.core.invoke('prueba_utf8', { como: 'respuesta' }), 'mal \ufffd nombre');
  igual('rechazo utf8', await rechazo(M.core.invoke('prueba_utf8', { como: 'rechazo' })), 'mal \ufffd nombre');

  // The user's languages as set (LANGUAGE=tr_TR:en over LANG=C.UTF-8), not the C library's locale.
  igual('idioma', navigator.language, 'tr-TR');

  // An event emitted from a task thread reaches the listener.
  let recibir;
  const recibido = new Promise((r) => { recibir = r; });
  const dejar = await M.event.listen('avance', (ev) => recibir(ev));
  await M.core.invoke('prueba_emite', {});
  const ev = await recibido;
  igual('evento', ev.event, 'avance');
  igual('carga', ev.payload, { fase: 'blocks', bajado: 5, total: 10, mbps: 1.5, archivo: 'a.mfb', aviso: null });
  dejar();

  document.getElementById('cerrar').addEventListener('click', () => M.window.getCurrentWindow().close());
  const informe = JSON.stringify({ fallos });
  document.getElementById('informe').textContent = informe;
  document.getElementById('estado').textContent = fallos.length ? 'fallos' : 'listo';
  await M.core.invoke('prueba_informe', { informe });
})().catch((e) => window.__MARCO__.core.invoke('prueba_informe', { informe: JSON.stringify({ fallos: ['excepción: ' + e] }) }));
