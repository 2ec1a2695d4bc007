#!/usr/bin/env bash
# Two builds of the engine compared in one run (not part of ctest): their block phase
# (`mf-instalar-prueba --solo-bloques`, with the flush) alternating on one private nginx, the order
# swapped each round, each run followed by the disk probe of its own files (`cp -r` + `sync -f`);
# in every round also curl (to the page cache) and `b3sum --no-mmap` over the same files, for the
# CPU yardstick. Prints each round and the medians: MB/s, engine ÷ probe, CPU s per GiB and
# CPU ÷ (curl + b3sum).
#
#   scripts/bench-ab.sh BUILD_BEFORE BUILD_AFTER [TOTAL:BLOCK]   (default 128M:64K)
#       BUILD_*: Release trees with mf-instalar-prueba and mf-publicar built, for example
#       `git worktree add ../antes c2a619c`, then in it
#       `cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMF_TESTS=OFF` and
#       `cmake --build build/bench --target mf-instalar-prueba mf-publicar`.
#   MF_BENCH_RONDAS=N   rounds (default 3; each runs both builds once)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 2 ] || { sed -n '2,14p' "${BASH_SOURCE[0]}" >&2; exit 2; }
antes="$(cd "$1" && pwd)"
despues="$(cd "$2" && pwd)"
release="${3:-128M:64K}"
rondas="${MF_BENCH_RONDAS:-3}"
for b in "$antes" "$despues"; do
  [ -x "$b/tools/instalar-prueba/mf-instalar-prueba" ] || { echo "falta mf-instalar-prueba en $b" >&2; exit 1; }
done
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench-ab.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"
driver="$antes/tools/instalar-prueba/mf-instalar-prueba"
# shellcheck source=lib/medir.sh
source "$raiz/scripts/lib/medir.sh"

total="${release%%:*}"
tam="${release#*:}"
"$despues/tools/publicar/mf-publicar" --salida "$tmp/pub" --total "$total" --tam-bloque "$tam" >/dev/null
(cd "$tmp/pub/blocks" && find . -name '*.mfb' -printf '%f\n' | sort) |
  awk -v b="$base" '{ printf "url = \"%s/blocks/%s\"\noutput = \"%s\"\n", b, $0, $0 }' >"$tmp/curl.conf"
n_bloques="$(grep -c '^url' "$tmp/curl.conf")"
cada_bloque "$tmp/pub/blocks" cat >/dev/null  # the server reads from the page cache in every run

for r in antes despues sonda_antes sonda_despues curl b3; do : >"$tmp/r_$r"; done
correr() {
  local nombre="$1" arbol="$2"
  driver="$arbol/tools/instalar-prueba/mf-instalar-prueba"
  sync; medir_motor "$tmp/m" >>"$tmp/r_$nombre"
  sync; medir_par "$tmp/s" sync cp -r "$tmp/m/blocks" . >>"$tmp/r_sonda_$nombre"
  rm -rf "$tmp/s"
}
for ronda in $(seq "$rondas"); do
  echo "   ronda $ronda/$rondas" >&2
  if [ $((ronda % 2)) = 1 ]; then
    correr antes "$antes"
    correr despues "$despues"
  else
    correr despues "$despues"
    correr antes "$antes"
  fi
  sync; medir_par "$tmp/c" no "${curl_par[@]}" >>"$tmp/r_curl"
  b3sum_cpu "$tmp/c" >>"$tmp/r_b3"
  rm -rf "$tmp/c" "$tmp/m"
done

bytes="$(head -1 "$tmp/r_antes" | cut -d' ' -f2)"
echo "# $n_bloques blocks of $tam: before ÷ after, one run"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg); $rondas rounds, the order swapped each round; before: $antes, after: $despues."
echo
echo "| round | MB/s before / after | ÷ disk probe before / after | CPU s/GiB before / after | CPU ÷ (curl + b3sum) before / after |"
echo "|---|---|---|---|---|"
paste -d' ' "$tmp/r_antes" "$tmp/r_despues" "$tmp/r_sonda_antes" "$tmp/r_sonda_despues" "$tmp/r_curl" "$tmp/r_b3" |
  awk -v g="$(awk -v b="$bytes" 'BEGIN { print b / 1073741824 }')" '{
    # five columns per run: MB/s bytes s rss cpu; then the b3sum CPU alone
    a = $1; d = $6; sa = $11; sd = $16; ca = $5; cd = $10; cc = $25; cb = $26
    printf "| %d | %.1f / %.1f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n", NR, a, d, a / sa, d / sd, ca / g, cd / g, ca / (cc + cb), cd / (cc + cb)
  }' | tee "$tmp/filas"
awk -F'|' '{ for (i = 3; i <= 6; i++) { split($i, p, " / "); x[i, NR] = p[1] + 0; y[i, NR] = p[2] + 0 } n = NR }
  function med(v, c,   i, j, t, a) { for (i = 1; i <= n; i++) a[i] = v[c, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END { printf "| median | %.1f / %.1f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n", med(x, 3), med(y, 3), med(x, 4), med(y, 4), med(x, 5), med(y, 5), med(x, 6), med(y, 6) }' \
  "$tmp/filas"
