#!/usr/bin/env bash
# The manifest figures, in one run on this machine (not part of ctest):
#  - the manifest load (bench_manifest carga): 400k blocks laid out as mf-publicar writes them
#    (about 54 MB), enciphered and plain, against simdjson's DOM parse of the same text;
#  - peak memory of the load against the file's size plus 1.5 × the records kept, for a manifest of
#    16M blocks and one of 12.5M file entries that the engine does not keep (bench_manifest
#    memoria; each file is some 2 GB, written to TMPDIR and removed);
#  - the up-to-date check: the status query (`mf-instalar-prueba --solo-consulta`) of an installed
#    folder holding every block of a 1M-block release, against the bare walk
#    `find blocks -printf '%s\n'` of the same folder, rounds interleaved; peak RSS of the query.
# The machine may be shared: each ratio is taken between figures of the same run, best of rounds.
#
#   scripts/bench-manifest.sh
#   MF_BENCH_RONDAS=N          rounds of the load and of the check (default 5 and 3)
#   MF_BENCH_ENORMES=0         without the two huge manifests
#   MF_BENCH_AL_DIA=0          without the up-to-date check (it creates a million files)
#   MF_BENCH_BUILD=DIR         a Release build with the targets already built (no setup, no build)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/build_bench.sh
source "$raiz/scripts/lib/build_bench.sh"
construir_bench bench_manifest mf-instalar-prueba mf-publicar
bench="$build/tests/bench/bench_manifest"
driver="$build/tools/instalar-prueba/mf-instalar-prueba"
publicar="$build/tools/publicar/mf-publicar"

echo "### Manifest load"
echo
"$bench" carga 400000 "${MF_BENCH_RONDAS:-5}"

if [ "${MF_BENCH_ENORMES:-1}" != 0 ]; then
  echo
  echo "### Memory of the manifest load"
  echo
  "$bench" memoria-cabecera
  "$bench" memoria bloques 16000000
  "$bench" memoria archivos 12500000
fi

[ "${MF_BENCH_AL_DIA:-1}" != 0 ] || exit 0

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench-manifest.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"
export TMPDIR="$tmp"  # the staging copy goes with the rest

echo "== 1M bloques: publicar ==" >&2
"$publicar" --salida "$tmp/pub" --total 1G --tam-bloque 1K >/dev/null
n="$(find "$tmp/pub/blocks" -name '*.mfb' | wc -l)"
bytes_manifest="$(stat -c %s "$tmp/pub/blocks/index.mf")"
# The folder as an install leaves it: every block (hard links of the published ones) and the
# installed copy; the install run then fetches the loose files and writes the marker only.
echo "== 1M bloques: carpeta instalada ==" >&2
mkdir -p "$tmp/juego"
cp -al "$tmp/pub/blocks" "$tmp/juego/blocks"
"$driver" --silencio --sin-fsync "$tmp/juego" >"$tmp/instalar.txt" 2>&1 || { cat "$tmp/instalar.txt" >&2; exit 1; }
"$driver" --solo-consulta "$tmp/juego" >"$tmp/consulta.txt"
grep -q "0 bloques" "$tmp/consulta.txt" || { cat "$tmp/consulta.txt" >&2; echo "la carpeta no está al día" >&2; exit 1; }

rondas="${MF_BENCH_RONDAS:-3}"
mejor_consulta="" mejor_find="" rss=0 filas=""
for r in $(seq "$rondas"); do
  echo "   ronda $r/$rondas" >&2
  t0=$(date +%s.%N)
  find "$tmp/juego/blocks" -printf '%s\n' >/dev/null
  t1=$(date +%s.%N)
  f=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  /usr/bin/time -v -o "$tmp/time.txt" "$driver" --solo-consulta "$tmp/juego" >"$tmp/consulta.txt"
  c=$(awk '/^consulta:/ { print $2 }' "$tmp/consulta.txt")
  k=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
  [ "$k" -gt "$rss" ] && rss=$k
  filas="$filas $c/$f"
  if [ -z "$mejor_consulta" ] || awk -v s="$c" -v m="$mejor_consulta" 'BEGIN { exit !(s < m) }'; then mejor_consulta=$c; fi
  if [ -z "$mejor_find" ] || awk -v s="$f" -v m="$mejor_find" 'BEGIN { exit !(s < m) }'; then mejor_find=$f; fi
done

echo
echo "### Up-to-date check, $n blocks present (manifest $bytes_manifest bytes, enciphered)"
echo
echo "| program | s | peak RSS MiB | engine / find |"
echo "|---|---:|---:|---:|"
awk -v c="$mejor_consulta" -v f="$mejor_find" -v k="$rss" 'BEGIN {
  printf "| engine status query (manifest fetched and read, installed copy, %s) | %.3f | %.1f | %.2f |\n", "1 metadata query per block", c, k / 1024, c / f
  printf "| find blocks -printf %%s | %.3f | | — |\n", f }'
echo
echo "Rounds (s, query/find):$filas"
