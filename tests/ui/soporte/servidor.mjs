// Serves the page folder on loopback under the same content security policy the program uses,
// so that anything the policy forbids is blocked here too.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CARPETA_UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

export const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; " +
  "connect-src 'self' ipc: http://ipc.localhost";

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export async function arrancaServidor() {
  const servidor = http.createServer(async (pet, res) => {
    const ruta = decodeURIComponent(new URL(pet.url, 'http://x').pathname);
    const nombre = ruta === '/' ? 'index.html' : ruta.slice(1);
    // The browser asks for an icon on its own; the page has none.
    if (nombre === 'favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const tipo = TIPOS[path.extname(nombre)];
    // Only the page's own flat files exist; anything else is a fault of the page.
    if (!tipo || nombre.includes('/') || nombre.includes('\\')) {
      res.writeHead(404).end();
      return;
    }
    try {
      const cuerpo = await readFile(path.join(CARPETA_UI, nombre));
      res.writeHead(200, {
        'Content-Type': tipo,
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(cuerpo);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => servidor.listen(0, '127.0.0.1', ok));
  const { port } = servidor.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    cierra: () => new Promise((ok) => servidor.close(ok)),
  };
}
