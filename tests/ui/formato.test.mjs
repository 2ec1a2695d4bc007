// The formatters tam, pct and reloj in the three languages' number locales.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abre, preparaNavegador } from './soporte/pagina.mjs';

preparaNavegador();

const TIB = 1024 ** 4;

// [[formatter, ...arguments], es-ES, en-GB, tr-TR]
const CASOS = [
  [['tam', 0], '0 B', '0 B', '0 B'],
  [['tam', 1023], '1023 B', '1,023 B', '1.023 B'],
  [['tam', 1024], '1,00 KB', '1.00 KB', '1,00 KB'],
  [['tam', 1234567], '1,18 MB', '1.18 MB', '1,18 MB'],
  [['tam', 3 * 1024 ** 3], '3,00 GB', '3.00 GB', '3,00 GB'],
  [['tam', 1024 ** 5], '1024,00 TB', '1,024.00 TB', '1.024,00 TB'],
  [['tam', 12345 * TIB], '12.345,00 TB', '12,345.00 TB', '12.345,00 TB'],
  [['tam', 1536, 1], '1,5 KB', '1.5 KB', '1,5 KB'],
  [['tam', '12'], '0 B', '0 B', '0 B'],
  [['tam', undefined], '0 B', '0 B', '0 B'],
  [['tam', NaN], '0 B', '0 B', '0 B'],
  [['pct', 5, 0], '0,00 %', '0.00 %', '0,00 %'],
  [['pct', 1, 3], '33,33 %', '33.33 %', '33,33 %'],
  [['pct', 10, 10], '100,00 %', '100.00 %', '100,00 %'],
  [['pct', 11, 10], '100,00 %', '100.00 %', '100,00 %'],
  [['reloj', 0], '', '', ''],
  [['reloj', -5], '', '', ''],
  [['reloj', Infinity], '', '', ''],
  [['reloj', NaN], '', '', ''],
  [['reloj', 0.4], '0:00', '0:00', '0:00'],
  [['reloj', 59.6], '1:00', '1:00', '1:00'],
  [['reloj', 61], '1:01', '1:01', '1:01'],
  [['reloj', 3599.4], '59:59', '59:59', '59:59'],
  [['reloj', 3600], '1:00:00', '1:00:00', '1:00:00'],
  [['reloj', 3725], '1:02:05', '1:02:05', '1:02:05'],
  [['reloj', 36000], '10:00:00', '10:00:00', '10:00:00'],
];

test('formatters follow the current language locale', async () => {
  const p = await abre();
  for (const [columna, id] of [[1, 'es'], [2, 'en'], [3, 'tr']]) {
    // Choose the language as the user does.
    await p.page.click(`#idiomas button:nth-child(${columna})`);
    assert.equal(await p.page.evaluate(() => document.documentElement.lang), id);
    const obtenidos = await p.page.evaluate(
      (llamadas) => llamadas.map(([f, ...args]) => ({ tam, pct, reloj })[f](...args)),
      CASOS.map((c) => c[0]),
    );
    CASOS.forEach((caso, i) => assert.equal(obtenidos[i], caso[columna], `${caso[0].join(' ')} in ${id}`));
  }
  await p.cierra();
});
