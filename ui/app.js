// Installer wizard: a machine of steps. It asks the program, paints and translates; every
// decision about what to download lives in the program's commands.
'use strict';

const PASOS = ['idioma', 'terminos', 'carpeta', 'instalando'];

const IDIOMAS = [
  { id: 'es', band: '🇪🇸', nat: 'Español', en: 'Spanish' },
  { id: 'en', band: '🇬🇧', nat: 'English', en: 'English' },
  { id: 'tr', band: '🇹🇷', nat: 'Türkçe', en: 'Turkish' },
];

const T = {
  es: {
    locale: "es-ES",
    sub: "Instalación",
    paso_idioma: "Idioma",
    paso_terminos: "Términos",
    paso_carpeta: "Carpeta",
    paso_instalando: "Instalación",
    idioma_titulo: "Elige tu idioma",
    idioma_sub: "Se usará en el instalador y quedará guardado para el juego.",
    terminos_titulo: "Términos de uso",
    terminos_sub: "Actualizados en agosto de 2026. Léelos antes de continuar.",
    terminos_acepto: "He leído y acepto los términos",
    carpeta_titulo: "¿Dónde lo instalamos?",
    carpeta_sub: "Necesitarás espacio libre en ese disco.",
    carpeta_label: "carpeta de instalación",
    carpeta_examinar: "Examinar…",
    carpeta_descarga: "descarga",
    carpeta_libre: "espacio libre",
    carpeta_version: "versión",
    inst_titulo: "Instalando",
    inst_sub: "No cierres la ventana.",
    fin_titulo: "Listo",
    fin_mal_titulo: "No se pudo instalar",
    atras: "Atrás",
    siguiente: "Siguiente",
    instalar: "Instalar",
    jugar: "Jugar",
    cerrar: "Cerrar",
    consultando: "consultando el servidor…",
    sin_espacio: "No hay espacio suficiente en ese disco.",
    ruta_vacia: "Escribe una carpeta.",
    ruta_control: "Esa carpeta no se puede usar: su nombre lleva caracteres de control ({dir}).",
    aldia: "Ya está todo al día.",
    fin_ok: "El juego está instalado. Puedes abrirlo desde el icono del escritorio.",
    fin_sin_acceso: "El juego está instalado en {dir}, pero no se pudo crear el acceso directo.",
    fin_sin_hub: "No se pudo iniciar el lanzador del juego en {dir}.",
    fin_mal: "La instalación no pudo terminar.",
    fase_manifest: "consultando el servidor",
    fase_binaries: "preparando la carpeta",
    fase_blocks: "descargando el juego",
    fase_shortcut: "creando el acceso directo",
    quedan: "quedan {t}",
  },
  en: {
    locale: "en-GB",
    sub: "Setup",
    paso_idioma: "Language",
    paso_terminos: "Terms",
    paso_carpeta: "Folder",
    paso_instalando: "Install",
    idioma_titulo: "Choose your language",
    idioma_sub: "Used by the installer, and saved for the game.",
    terminos_titulo: "Terms of use",
    terminos_sub: "Last updated August 2026. Please read this before continuing.",
    terminos_acepto: "I have read and accept the terms",
    carpeta_titulo: "Where should we install it?",
    carpeta_sub: "You will need free space on that drive.",
    carpeta_label: "install folder",
    carpeta_examinar: "Browse…",
    carpeta_descarga: "download",
    carpeta_libre: "free space",
    carpeta_version: "version",
    inst_titulo: "Installing",
    inst_sub: "Please keep this window open.",
    fin_titulo: "Done",
    fin_mal_titulo: "Installation failed",
    atras: "Back",
    siguiente: "Next",
    instalar: "Install",
    jugar: "Play",
    cerrar: "Close",
    consultando: "contacting the server…",
    sin_espacio: "Not enough space on that drive.",
    ruta_vacia: "Enter a folder.",
    ruta_control: "That folder cannot be used: its name has control characters ({dir}).",
    aldia: "Everything is already up to date.",
    fin_ok: "The game is installed. Open it from the desktop icon.",
    fin_sin_acceso: "The game is installed in {dir}, but the shortcut could not be created.",
    fin_sin_hub: "The game launcher in {dir} could not be started.",
    fin_mal: "The installation could not finish.",
    fase_manifest: "contacting the server",
    fase_binaries: "preparing the folder",
    fase_blocks: "downloading the game",
    fase_shortcut: "creating the shortcut",
    quedan: "{t} left",
  },
  tr: {
    locale: "tr-TR",
    sub: "Kurulum",
    paso_idioma: "Dil",
    paso_terminos: "Koşullar",
    paso_carpeta: "Klasör",
    paso_instalando: "Kurulum",
    idioma_titulo: "Dilini seç",
    idioma_sub: "Kurulumda kullanılır ve oyun için kaydedilir.",
    terminos_titulo: "Kullanım koşulları",
    terminos_sub: "Ağustos 2026'da güncellendi. Devam etmeden önce okuyun.",
    terminos_acepto: "Koşulları okudum ve kabul ediyorum",
    carpeta_titulo: "Nereye kuralım?",
    carpeta_sub: "O diskte boş alana ihtiyacın olacak.",
    carpeta_label: "kurulum klasörü",
    carpeta_examinar: "Gözat…",
    carpeta_descarga: "indirme",
    carpeta_libre: "boş alan",
    carpeta_version: "sürüm",
    inst_titulo: "Kuruluyor",
    inst_sub: "Lütfen pencereyi kapatma.",
    fin_titulo: "Hazır",
    fin_mal_titulo: "Kurulum başarısız",
    atras: "Geri",
    siguiente: "İleri",
    instalar: "Kur",
    jugar: "Oyna",
    cerrar: "Kapat",
    consultando: "sunucuya bağlanılıyor…",
    sin_espacio: "Bu diskte yeterli alan yok.",
    ruta_vacia: "Bir klasör yaz.",
    ruta_control: "Bu klasör kullanılamaz: adında denetim karakterleri var ({dir}).",
    aldia: "Her şey zaten güncel.",
    fin_ok: "Oyun kuruldu. Masaüstündeki simgeden açabilirsin.",
    fin_sin_acceso: "Oyun {dir} klasörüne kuruldu, ancak kısayol oluşturulamadı.",
    fin_sin_hub: "{dir} klasöründeki oyun başlatıcısı açılamadı.",
    fin_mal: "Kurulum tamamlanamadı.",
    fase_manifest: "sunucuya bağlanılıyor",
    fase_binaries: "klasör hazırlanıyor",
    fase_blocks: "oyun indiriliyor",
    fase_shortcut: "kısayol oluşturuluyor",
    quedan: "{t} kaldı",
  },
};

const ESPERA_TECLEO_MS = 450;
// Without a new byte for this long the depot is taken as stalled: the last speed no longer holds.
const PARADA_MS = 3000;

// Page state: memory only, gone when the window closes.
let paso = 0;
let idioma = 'es';
let resumen = null;
let instalando = false;
let termino = null;
let sinLanzador = false; // Play was answered false: the final button only closes
let consultaEnCurso = 0;
let tecleo = null;
let parada = null; // the pending timer that declares the download stalled
let ultimoBajado = null;
let parado = false;

const marco = window.__MARCO__;
const invoca = (comando, args) => marco.core.invoke(comando, args);

const $ = (id) => document.getElementById(id);
const el = {
  tbSub: $('tb-sub'),
  btnTema: $('btn-tema'),
  winMin: $('win-min'),
  winClose: $('win-close'),
  pasos: $('pasos'),
  idiomas: $('idiomas'),
  terminos: $('terminos'),
  acepto: $('acepto'),
  ruta: $('ruta'),
  btnExaminar: $('btn-examinar'),
  rBytes: $('r-bytes'),
  rLibre: $('r-libre'),
  rVersion: $('r-version'),
  carpetaErr: $('carpeta-err'),
  instSub: $('inst-sub'),
  progBar: $('prog-bar'),
  instPct: $('inst-pct'),
  instVel: $('inst-vel'),
  instBytes: $('inst-bytes'),
  instArchivo: $('inst-archivo'),
  instEta: $('inst-eta'),
  log: $('log'),
  vInstalando: $('v-instalando'),
  vFin: $('v-fin'),
  finTic: $('fin-tic'),
  finTitulo: $('fin-titulo'),
  finSub: $('fin-sub'),
  finErr: $('fin-err'),
  btnAtras: $('btn-atras'),
  btnSiguiente: $('btn-siguiente'),
};
const ventana = marco.window.getCurrentWindow();

const textos = () => T[idioma];

// Replaces the first occurrence only; a function keeps "$&" and the like in a folder name literal.
const rellena = (plantilla, marca, valor) => plantilla.replace(marca, () => valor);

// A rejection normally carries the program's text; anything else is shown as best it can be.
function textoDe(motivo) {
  if (typeof motivo === 'string') return motivo;
  if (motivo && typeof motivo.message === 'string') return motivo.message;
  return String(motivo);
}

// Text from outside the page (the program's messages, which carry depot keys and file names) with what
// would reorder or hide it written out: a right-to-left override in a key must not turn the rest of a
// line around. That is the bidirectional controls (embeddings, overrides, isolates, and the invisible
// marks LRM, RLM and ALM, which move the blanks and digits around them) and the line and paragraph
// separators. Joiners, soft hyphens and variation selectors are part of how names are written.
const REORDENAN = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\u2028\u2029]/gu;
const escribe = (c) => '\\u{' + c.codePointAt(0).toString(16) + '}';
const visible = (texto) => String(texto).replace(REORDENAN, escribe);

// ---- formatters ----

function numero(valor, decimales) {
  return new Intl.NumberFormat(textos().locale, {
    minimumFractionDigits: decimales,
    maximumFractionDigits: decimales,
  }).format(valor);
}

const UNIDADES = ['B', 'KB', 'MB', 'GB', 'TB'];

function tam(bytes, decimales = 2) {
  let valor = typeof bytes === 'number' && !Number.isNaN(bytes) ? bytes : 0;
  let u = 0;
  while (valor >= 1024 && u < UNIDADES.length - 1) {
    valor /= 1024;
    u++;
  }
  return numero(valor, u === 0 ? 0 : decimales) + ' ' + UNIDADES[u];
}

function pct(bajado, total) {
  const p = total > 0 ? Math.min(100, (bajado / total) * 100) : 0;
  return numero(p, 2) + ' %';
}

function reloj(segundos) {
  if (!Number.isFinite(segundos) || !(segundos > 0)) return '';
  const n = Math.round(segundos);
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  const dos = (v) => String(v).padStart(2, '0');
  return h > 0 ? `${h}:${dos(m)}:${dos(s)}` : `${m}:${dos(s)}`;
}

// ---- painting ----

function traduce() {
  const t = textos();
  document.documentElement.lang = idioma;
  el.tbSub.textContent = t.sub;
  for (const nodo of document.querySelectorAll('[data-t]')) {
    const texto = t[nodo.dataset.t];
    if (texto) nodo.textContent = texto;
  }
  // The one piece of markup the page inserts: the constant terms of use.
  el.terminos.innerHTML = TERMINOS[idioma];
  pinta();
}

function pinta() {
  const t = textos();
  const items = el.pasos.querySelectorAll('[data-paso]');
  PASOS.forEach((nombre, i) => {
    $('v-' + nombre).classList.toggle('hidden', i !== paso);
    const item = items[i];
    item.classList.toggle('activo', i === paso);
    item.classList.toggle('hecho', i < paso);
  });

  const enFin = termino !== null;
  el.vFin.classList.toggle('hidden', !enFin);
  if (enFin) el.vInstalando.classList.add('hidden');

  el.btnAtras.classList.toggle('hidden', paso === 0 || instalando || enFin);

  const sig = el.btnSiguiente;
  sig.classList.toggle('hidden', instalando);
  if (instalando) return;
  if (enFin) {
    sig.textContent = termino && !sinLanzador ? t.jugar : t.cerrar;
    sig.disabled = false;
  } else if (PASOS[paso] === 'carpeta') {
    sig.textContent = t.instalar;
    sig.disabled = !puedeInstalar();
  } else {
    sig.textContent = t.siguiente;
    sig.disabled = PASOS[paso] === 'terminos' && !el.acepto.checked;
  }
}

function montaIdiomas() {
  el.idiomas.replaceChildren();
  for (const entrada of IDIOMAS) {
    const boton = document.createElement('button');
    boton.type = 'button';
    boton.className = entrada.id === idioma ? 'idioma sel' : 'idioma';
    for (const parte of ['band', 'nat', 'en']) {
      const span = document.createElement('span');
      span.className = parte;
      span.textContent = entrada[parte];
      boton.appendChild(span);
    }
    boton.addEventListener('click', () => {
      const conFoco = el.idiomas.contains(document.activeElement);
      idioma = entrada.id;
      montaIdiomas();
      traduce();
      // The buttons were made anew: the focus stays on the chosen one.
      if (conFoco) el.idiomas.querySelector('.sel').focus();
    });
    el.idiomas.appendChild(boton);
  }
}

// ---- keyboard ----

// The control that takes the focus when a step or the final view appears: the chosen language, the
// terms to read, the folder field, the log while installing, then Play or Close.
function primerControl() {
  if (termino !== null) return el.btnSiguiente;
  switch (PASOS[paso]) {
    case 'idioma':
      return el.idiomas.querySelector('.sel');
    case 'terminos':
      return el.terminos;
    case 'carpeta':
      return el.ruta;
    default:
      return el.log;
  }
}

function enfocaPaso() {
  primerControl()?.focus();
}

// Controls that Tab can reach now, in the page's (and the screen's) order. The window's own buttons
// (minimise, close) are left out, as a system title bar's are: one Shift+Tab from a step's first
// control must not put Enter on closing the installer.
function tabulables() {
  return [...document.querySelectorAll('button, input, [tabindex="0"]')].filter(
    (n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0,
  );
}

// Tab past the last control comes back to the first (and Shift+Tab the other way), so that the focus
// never leaves the page, where the window has nothing else to give it to.
function alTabular(e) {
  // WebKitGTK names Shift+Tab's key (ISO_Left_Tab) "Unidentified"; its code is still Tab.
  if ((e.key !== 'Tab' && e.code !== 'Tab') || e.altKey || e.ctrlKey || e.metaKey) return;
  const lista = tabulables();
  if (lista.length === 0) return;
  const i = lista.indexOf(document.activeElement);
  let destino = null;
  // With nothing focused (a click on an empty part), Tab starts where the user does: the step's first
  // control.
  if (i === -1 && !e.shiftKey) destino = lista.includes(primerControl()) ? primerControl() : lista[0];
  else if (e.shiftKey && i <= 0) destino = lista.at(-1);
  else if (!e.shiftKey && i === lista.length - 1) destino = lista[0];
  if (destino) {
    e.preventDefault();
    destino.focus();
  }
}

// ---- folder step ----

function muestraError(texto) {
  el.carpetaErr.textContent = visible(texto);
  el.carpetaErr.classList.remove('hidden');
}

// The last free-space figure, or null when the system gave none. A figure of 0 is a full disk.
function bytesLibres() {
  const b = el.rLibre.dataset.bytes;
  return b === undefined ? null : Number(b);
}

function faltaEspacio() {
  const libres = bytesLibres();
  return libres !== null && resumen !== null && resumen.bytes > libres;
}

function puedeInstalar() {
  if (resumen === null || resumen.estado === 'error') return false;
  if (el.ruta.value.trim() === '') return false;
  return !faltaEspacio();
}

// The field changed: what the card shows is another folder's. Until the answer for the field's text
// arrives there is no summary, and so no Install; the free space is replaced before the status is
// asked, and the version is the depot's, the same for every folder.
function olvidaResumen() {
  resumen = null;
  el.rBytes.textContent = '—';
  el.carpetaErr.classList.add('hidden');
  pinta();
}

// A text field drops line breaks: a name it cannot hold exactly would be shown, and installed into, as
// another folder.
const probeta = document.createElement('input');
function cabeEnCampo(texto) {
  probeta.value = texto;
  return probeta.value === texto;
}

// A folder (chosen or proposed) that the field cannot hold is refused, not replaced: the field keeps
// its text, no query (nor one still in flight) gives Install back, and the line names the folder with
// its control characters written out.
function rechazaCarpeta(elegida) {
  clearTimeout(tecleo);
  tecleo = null;
  consultaEnCurso++;
  olvidaResumen();
  muestraError(rellena(textos().ruta_control, '{dir}', elegida.replace(/\p{Cc}/gu, escribe)));
}

async function consulta() {
  const dir = el.ruta.value.trim();
  el.carpetaErr.classList.add('hidden');
  // Taken before the first question, so that a later query (or an emptied field) voids every answer
  // of this one, the free space included.
  const mio = ++consultaEnCurso;
  // An answer is shown only while it is the latest query's and the field still holds its text.
  const vigente = () => consultaEnCurso === mio && el.ruta.value.trim() === dir;

  if (dir === '') {
    resumen = null;
    el.rBytes.textContent = '—';
    el.rVersion.textContent = '—';
    muestraError(textos().ruta_vacia);
    pinta();
    return;
  }

  const espacio = await invoca('espacio', { dir });
  if (!vigente()) return;
  el.rLibre.textContent = espacio.hay_dato ? tam(espacio.libre) : '—';
  if (espacio.hay_dato) el.rLibre.dataset.bytes = String(espacio.libre);
  else delete el.rLibre.dataset.bytes;
  el.rBytes.textContent = textos().consultando;

  const r = await invoca('consulta', { dir });
  if (!vigente()) return;

  resumen = r;
  const t = textos();
  if (r.estado === 'error') {
    el.rBytes.textContent = '—';
    muestraError(r.error ?? '');
  } else {
    el.rBytes.textContent = r.bytes > 0 ? tam(r.bytes) : t.aldia;
    el.rVersion.textContent = String(r.version);
    if (faltaEspacio()) muestraError(t.sin_espacio);
  }
  pinta();
}

function alTeclear() {
  olvidaResumen();
  clearTimeout(tecleo);
  tecleo = setTimeout(() => {
    tecleo = null;
    consulta();
  }, ESPERA_TECLEO_MS);
}

async function examina() {
  const elegida = await invoca('elige_carpeta', { actual: el.ruta.value });
  if (typeof elegida !== 'string' || elegida === '') return;
  if (!cabeEnCampo(elegida)) {
    rechazaCarpeta(elegida);
    return;
  }
  clearTimeout(tecleo);
  tecleo = null;
  el.ruta.value = elegida;
  olvidaResumen();
  consulta();
}

// ---- install ----

function apunta(texto, mal = false) {
  const linea = document.createElement('div');
  linea.textContent = visible(texto);
  if (mal) linea.className = 'mal';
  el.log.appendChild(linea);
  el.log.scrollTop = el.log.scrollHeight;
}

// The final view's mark and heading: a failure must not read as success at a glance.
function marcaFin(bien) {
  const clave = bien ? 'fin_titulo' : 'fin_mal_titulo';
  el.vFin.classList.toggle('mal', !bien);
  el.finTic.textContent = bien ? '✓' : '✕';
  el.finTitulo.dataset.t = clave;
  el.finTitulo.textContent = textos()[clave];
}

async function instala() {
  instalando = true;
  paso = PASOS.indexOf('instalando');
  // The markup's figures are Spanish; before the first report they already speak the chosen language.
  el.instPct.textContent = pct(0, 0);
  el.instBytes.textContent = tam(0) + ' / ' + tam(0);
  pinta();
  enfocaPaso();

  const dir = el.ruta.value.trim();
  try {
    const conAcceso = await invoca('instala', { dir, idioma });
    termino = true;
    const t = textos();
    el.finSub.textContent = conAcceso === true ? t.fin_ok : rellena(t.fin_sin_acceso, '{dir}', visible(dir));
    marcaFin(true);
  } catch (motivo) {
    const texto = textoDe(motivo);
    termino = false;
    marcaFin(false);
    el.finSub.textContent = textos().fin_mal;
    el.finErr.textContent = visible(texto);
    el.finErr.classList.remove('hidden');
    apunta(texto, true);
  }
  instalando = false;
  clearTimeout(parada);
  pinta();
  enfocaPaso();
}

function alAvance(evento) {
  const a = evento && evento.payload;
  if (!a || typeof a !== 'object') return;
  const t = textos();

  if (a.fase === 'aviso') {
    apunta(a.aviso ?? '', true);
    return;
  }
  const clave = 'fase_' + a.fase;
  if (Object.hasOwn(t, clave)) el.instSub.textContent = t[clave];

  if (a.archivo) {
    el.instArchivo.textContent = visible(a.archivo);
    apunta(a.archivo);
  }
  if (a.total > 0) {
    el.progBar.style.width = (a.bajado / a.total) * 100 + '%';
    el.instPct.textContent = pct(a.bajado, a.total);
    el.instBytes.textContent = tam(a.bajado) + ' / ' + tam(a.total);
  }
  if (a.fase === 'done') {
    clearTimeout(parada);
  } else if (a.bajado !== ultimoBajado) {
    ultimoBajado = a.bajado;
    parado = false;
    clearTimeout(parada);
    parada = setTimeout(sinBytes, PARADA_MS);
  }
  // One slow period keeps the last figures, so that they do not flicker; a stall empties them.
  // `mbps` is the event's name for MB/s: 10^6 bytes per second, not megabits.
  if (a.mbps > 0.01 && !parado) {
    el.instVel.textContent = numero(a.mbps, 2) + ' MB/s';
    const queda = reloj((a.total - a.bajado) / (a.mbps * 1000000));
    el.instEta.textContent = queda ? rellena(t.quedan, '{t}', queda) : '';
  }
}

// No byte for PARADA_MS: a dead or stalled depot must not go on showing its last speed and time left.
function sinBytes() {
  parada = null;
  parado = true;
  el.instVel.textContent = '—';
  el.instEta.textContent = '';
}

// ---- buttons ----

async function siguiente() {
  if (termino !== null) {
    if (termino && !sinLanzador) {
      const dir = el.ruta.value.trim();
      // A launcher that could not start (gone, or on a folder that may not run programs) is said, and
      // the window stays open to say it; the button then only closes.
      if ((await invoca('lanza_hub', { dir })) !== true) {
        sinLanzador = true;
        el.finErr.textContent = rellena(textos().fin_sin_hub, '{dir}', visible(dir));
        el.finErr.classList.remove('hidden');
        pinta();
        return;
      }
    }
    await ventana.close();
    return;
  }
  if (PASOS[paso] === 'carpeta') {
    await instala();
    return;
  }
  paso = Math.min(paso + 1, PASOS.length - 1);
  pinta();
  enfocaPaso();
  if (PASOS[paso] === 'carpeta' && el.ruta.value === '') {
    const propuesta = await invoca('destino_propuesto', {});
    if (cabeEnCampo(propuesta)) {
      el.ruta.value = propuesta;
      await consulta();
    } else {
      rechazaCarpeta(propuesta);
    }
  }
  pinta();
}

function atras() {
  paso = Math.max(0, paso - 1);
  pinta();
  enfocaPaso();
}

function cambiaTema() {
  const raiz = document.documentElement;
  raiz.dataset.theme = raiz.dataset.theme === 'claro' ? 'oscuro' : 'claro';
}

// ---- start-up ----

el.winMin.addEventListener('click', () => ventana.minimize());
el.winClose.addEventListener('click', () => ventana.close());
el.btnTema.addEventListener('click', cambiaTema);
el.btnSiguiente.addEventListener('click', siguiente);
el.btnAtras.addEventListener('click', atras);
el.acepto.addEventListener('change', pinta);
el.btnExaminar.addEventListener('click', examina);
el.ruta.addEventListener('input', alTeclear);
document.addEventListener('keydown', alTabular);

marco.event.listen('avance', alAvance);

{
  const etiqueta = (navigator.language || 'es').slice(0, 2).toLowerCase();
  if (IDIOMAS.some((i) => i.id === etiqueta)) idioma = etiqueta;
}

montaIdiomas();
traduce();
enfocaPaso();
