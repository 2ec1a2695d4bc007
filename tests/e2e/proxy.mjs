// A loopback proxy in front of the depot for the end-to-end tests: it logs every request
// ("METHOD path" per line) and, while the file FRENO exists, sends block bodies slowly (8 KiB every
// 100 ms) so an install has a middle to interrupt.
//   node proxy.mjs DESTINO_BASE REGISTRO FRENO   -> prints "http://127.0.0.1:PORT/BUCKET"
import http from 'node:http';
import fs from 'node:fs';

const [destino, registro, freno] = process.argv.slice(2);
const url = new URL(destino);

const servidor = http.createServer((req, res) => {
  fs.appendFileSync(registro, `${req.method} ${req.url}\n`);
  const lento = req.method === 'GET' && req.url.endsWith('.mfb') && fs.existsSync(freno);
  const ida = http.request(
    { host: '127.0.0.1', port: url.port, method: req.method, path: req.url, headers: req.headers },
    (r) => {
      res.writeHead(r.statusCode, r.headers);
      if (!lento) return r.pipe(res);
      const trozos = [];
      r.on('data', (d) => trozos.push(d));
      r.on('end', () => {
        const todo = Buffer.concat(trozos);
        let i = 0;
        const goteo = () => {
          if (res.destroyed) return;
          if (i >= todo.length) return res.end();
          res.write(todo.subarray(i, i + 8192));
          i += 8192;
          setTimeout(goteo, 100);
        };
        goteo();
      });
    });
  ida.on('error', () => res.destroy());
  req.pipe(ida);
});
servidor.listen(0, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${servidor.address().port}${url.pathname}`);
});
