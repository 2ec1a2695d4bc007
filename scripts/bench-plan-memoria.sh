#!/usr/bin/env bash
# Peak memory of the status query and of the full install against the number of blocks (not run by
# ctest). Publishes each release with mf-publicar, serves it from a private nginx on 127.0.0.1 and,
# per release, measures with /usr/bin/time -v:
#  - the query on an empty folder (`mf-instalar-prueba --solo-consulta`): the depot manifest only;
#  - the full install into that folder (plan, loose files, blocks, installed copy, marker; without
#    the per-block fsync, which costs time, not memory);
#  - the query again on the installed folder: the depot manifest against the installed copy.
# Prints peak RSS per release, the manifest's size per block, and the growth per block between the
# smallest and the largest release (the part of the memory that scales with the block count).
# Then the manifest load alone for two huge manifests, 16M blocks and 12.5M file entries that the
# engine does not keep (bench_manifest memoria; some 2 GB of TMPDIR each; MF_BENCH_ENORMES=0 skips).
#
#   scripts/bench-plan-memoria.sh [TOTAL:BLOCK ...]   (default: 2G:4M 2G:64K 200M:1K)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/build_bench.sh
source "$raiz/scripts/lib/build_bench.sh"
construir_bench mf-instalar-prueba mf-publicar bench_manifest
driver="$build/tools/instalar-prueba/mf-instalar-prueba"
publicar="$build/tools/publicar/mf-publicar"

releases=("$@")
[ "${#releases[@]}" -gt 0 ] || releases=(2G:4M 2G:64K 200M:1K)
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench-mem.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"
export TMPDIR="$tmp"  # the staging copy goes with the rest

# Peak RSS in KiB of one run of the driver; a failed run ends the benchmark.
pico() {
  if ! /usr/bin/time -v -o "$tmp/time.txt" "$driver" "$@" >"$tmp/salida.txt" 2>&1; then
    cat "$tmp/salida.txt" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt"
}

: >"$tmp/filas"
for r in "${releases[@]}"; do
  total="${r%%:*}"
  tam="${r##*:}"
  echo "== $total en bloques de $tam ==" >&2
  rm -rf "$tmp/pub" "$tmp/juego"
  "$publicar" --salida "$tmp/pub" --total "$total" --tam-bloque "$tam" >/dev/null
  n="$(find "$tmp/pub/blocks" -name '*.mfb' | wc -l)"
  bytes_manifest="$(stat -c %s "$tmp/pub/blocks/index.mf")"
  vacia="$(pico --solo-consulta "$tmp/juego")"
  instalar="$(pico --silencio --sin-fsync "$tmp/juego")"
  instalada="$(pico --solo-consulta "$tmp/juego")"
  echo "$n $bytes_manifest $vacia $instalada $instalar" >>"$tmp/filas"
  rm -rf "$tmp/juego"
done

sort -n "$tmp/filas" >"$tmp/ordenadas"
echo
echo "| blocks | manifest bytes/block | query, empty folder MiB | query, installed folder MiB | full install MiB |"
echo "|---:|---:|---:|---:|---:|"
awk '{ printf "| %d | %.0f | %.1f | %.1f | %.1f |\n", $1, $2 / $1, $3 / 1024, $4 / 1024, $5 / 1024 }' "$tmp/ordenadas"
if [ "$(wc -l <"$tmp/ordenadas")" -ge 2 ]; then
  echo
  awk 'NR == 1 { n0 = $1; v0 = $3; i0 = $4; t0 = $5 }
       { n1 = $1; v1 = $3; i1 = $4; t1 = $5; m = $2 / $1 }
       END {
         d = n1 - n0
         printf "Growth per block (KiB, from %d to %d blocks): query empty %.3f, query installed %.3f, install %.3f; manifest text %.3f KiB/block.\n",
           n0, n1, (v1 - v0) / d, (i1 - i0) / d, (t1 - t0) / d, m / 1024
       }' "$tmp/ordenadas"
fi

if [ "${MF_BENCH_ENORMES:-1}" != 0 ]; then
  echo
  "$build/tests/bench/bench_manifest" memoria-cabecera
  "$build/tests/bench/bench_manifest" memoria bloques 16000000
  "$build/tests/bench/bench_manifest" memoria archivos 12500000
fi
