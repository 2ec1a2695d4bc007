#!/usr/bin/env bash
# The performance table, in one run on this machine (not part of ctest). Per release (default 2 GiB
# in 4 MiB blocks, 1 GiB in 1 MiB blocks, 512 MiB in 64 KiB blocks), served by a private nginx on
# 127.0.0.1, in interleaved rounds:
#  - the engine's block phase (`mf-instalar-prueba --solo-bloques`: four transfers, BLAKE3 of every
#    byte, each block on disk before it takes its name; and without the flush, for reference);
#  - `curl --parallel --parallel-max 4` and `rclone copy --transfers 4` (an :http: remote over
#    nginx's autoindex) fetching the same objects, each also followed by `sync`;
#  - the disk itself, in the same rounds: `cp -r` of the engine's downloaded files (in the page
#    cache) into a fresh folder on the same file system, then `sync -f`: what this disk gives to
#    the same files written first and flushed after, so engine ÷ probe reads the engine apart from
#    the disk of the day (above 1 where the engine's grouped flushes overlap the transfers);
#  - rates (medians of the rounds), ratios against the peers measured in the same rounds, CPU time
#    (user + system) per GiB against curl's plus `b3sum --no-mmap`'s on the same files, and peak
#    RSS (/usr/bin/time -v) of the block phase and of one full install; b3sum's CPU time is also
#    measured while the disk writes back (as the engine hashes during its flushes);
#  - the content check (`--solo-consulta --verificar`) against `b3sum --num-threads 1`;
# then the block selection for 10k / 100k / 1M present blocks (bench_plan).
#
#   scripts/bench.sh [TOTAL:BLOCK ...]     (default: 2G:4M 1G:1M 512M:64K)
#   MF_BENCH_RONDAS=N   interleaved rounds per release (default 3; medians count)
#   MF_BENCH_PLAN=0     skip the block selection figures (they create a million files)
#   MF_BENCH_MANIFEST=0 skip the manifest figures of scripts/bench-manifest.sh (load rate and
#                       memory, up-to-date check against find; they take some minutes and disk)
#   MF_BENCH_BUILD=DIR  use that build tree instead of building Release in build/bench
#   MF_BENCH_PUERTO=N   nginx listens on that loopback port (default: a free one)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/build_bench.sh
source "$raiz/scripts/lib/build_bench.sh"
construir_bench mf-instalar-prueba mf-publicar bench_plan bench_manifest
driver="$build/tools/instalar-prueba/mf-instalar-prueba"
tipo="$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt")"

releases=("$@")
[ "${#releases[@]}" -gt 0 ] || releases=(2G:4M 1G:1M 512M:64K)
rondas="${MF_BENCH_RONDAS:-3}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"

# shellcheck source=lib/medir.sh
source "$raiz/scripts/lib/medir.sh"

mejor_de_3() {
  local m="" t0 t1 s
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$m" ] || awk -v s="$s" -v m="$m" 'BEGIN { exit !(s < m) }'; then m=$s; fi
  done
  echo "$m"
}
consulta_segundos() { "$driver" --solo-consulta "$@" | awk '/^consulta:/ { print $2 }'; }
mejor_consulta() {
  local m="" s
  for _ in 1 2 3; do
    s=$(consulta_segundos "$@")
    if [ -z "$m" ] || awk -v s="$s" -v m="$m" 'BEGIN { exit !(s < m) }'; then m=$s; fi
  done
  echo "$m"
}
b3sum_bloques() { cada_bloque "$1" b3sum --num-threads 1 --; }
# The same while the disk writes back as many bytes (as during the engine's block phase, where
# every block is hashed while earlier ones reach the disk): on a virtual machine that alone slows
# the hashing thread.
b3sum_cpu_en_escritura() {
  dd if=/dev/zero of="$tmp/dd.bin" bs=4M count="$(($2 / 4194304 + 1))" conv=fdatasync status=none &
  local dd_pid=$!
  sleep 0.2
  b3sum_cpu "$1"
  wait "$dd_pid"
  rm -f "$tmp/dd.bin"
  sync
}

salida="$tmp/tabla.txt"
resumen="$tmp/resumen.txt"
: >"$salida"
: >"$resumen"
nombres=(motor motor_sin_flush curl curl_sync rclone rclone_sync sonda)
etiqueta() {
  case $1 in
    motor) echo "engine: BLAKE3 + on disk before rename" ;;
    motor_sin_flush) echo "engine without flush (reference)" ;;
    curl) echo "curl --parallel --parallel-max 4" ;;
    curl_sync) echo "curl --parallel --parallel-max 4 + sync" ;;
    rclone) echo "rclone copy --transfers 4" ;;
    rclone_sync) echo "rclone copy --transfers 4 + sync" ;;
    sonda) echo "disk probe: cp -r of the engine's files + sync -f" ;;
  esac
}

for release in "${releases[@]}"; do
  total="${release%%:*}"
  tam="${release#*:}"
  echo "== $total en bloques de $tam ==" >&2
  rm -rf "$tmp/pub"
  "$build/tools/publicar/mf-publicar" --salida "$tmp/pub" --total "$total" --tam-bloque "$tam" >/dev/null
  (cd "$tmp/pub/blocks" && find . -name '*.mfb' -printf '%f\n' | sort) |
    awk -v b="$base" '{ printf "url = \"%s/blocks/%s\"\noutput = \"%s\"\n", b, $0, $0 }' >"$tmp/curl.conf"
  n_bloques="$(grep -c '^url' "$tmp/curl.conf")"
  cada_bloque "$tmp/pub/blocks" cat >/dev/null  # the server reads from the page cache in every run

  # rclone must see the same objects through the autoindex listing.
  (cd "$tmp" && rm -rf rc && mkdir rc && cd rc && "${rclone_par[@]}")
  [ "$(find "$tmp/rc" -name '*.mfb' | wc -l)" = "$n_bloques" ] || { echo "rclone no ve los $n_bloques bloques" >&2; exit 1; }
  rm -rf "$tmp/rc"

  # Full install once (plan, loose files, blocks, marker): its peak memory.
  rm -rf "$tmp/juego"
  /usr/bin/time -v -o "$tmp/time.txt" "$driver" --silencio "$tmp/juego" >/dev/null 2>&1
  rss_instalar="$(recursos | cut -d' ' -f1)"
  rm -rf "$tmp/juego"

  for r in "${nombres[@]}"; do : >"$tmp/r_$r"; done
  : >"$tmp/r_ocupado_m"
  : >"$tmp/r_ocupado_c"
  for ronda in $(seq "$rondas"); do
    echo "   ronda $ronda/$rondas" >&2
    sync; medir_motor "$tmp/c" --sin-fsync >>"$tmp/r_motor_sin_flush"
    sync; medir_motor "$tmp/m" >>"$tmp/r_motor"
    # The disk probe right after the run it is the bound of: the engine's files, still in the page
    # cache, into a fresh folder on the same file system.
    sync; medir_par "$tmp/s" sync cp -r "$tmp/m/blocks" . >>"$tmp/r_sonda"
    rm -rf "$tmp/s"
    sync; medir_par "$tmp/c" no "${curl_par[@]}" >>"$tmp/r_curl"
    sync; medir_par "$tmp/c" sync "${curl_par[@]}" >>"$tmp/r_curl_sync"
    sync; medir_par "$tmp/c" no "${rclone_par[@]}" >>"$tmp/r_rclone"
    sync; medir_par "$tmp/c" sync "${rclone_par[@]}" >>"$tmp/r_rclone_sync"
    rm -rf "$tmp/c"
  done
  # $tmp/m holds the engine's last download (flushed): the digest and the content check read it.
  sync
  echo "   b3sum y verificación" >&2
  bytes_m="$(bytes_bloques "$tmp/m/blocks")"
  cada_bloque "$tmp/m/blocks" cat >/dev/null
  : >"$tmp/r_b3"
  for _ in 1 2 3; do b3sum_cpu "$tmp/m/blocks" >>"$tmp/r_b3"; done
  : >"$tmp/r_b3_wb"
  for _ in 1 2 3; do b3sum_cpu_en_escritura "$tmp/m/blocks" "$bytes_m" >>"$tmp/r_b3_wb"; done
  s_sin="$(mejor_consulta "$tmp/m")"
  s_con="$(mejor_consulta --verificar "$tmp/m")"
  s_b3="$(mejor_de_3 b3sum_bloques "$tmp/m/blocks")"
  rm -rf "$tmp/m"

  gib="$(awk -v b="$bytes_m" 'BEGIN { print b / 1073741824 }')"
  cpu_motor="$(mediana motor 5)"
  cpu_curl="$(mediana curl 5)"
  cpu_b3="$(mediana b3 1)"
  cpu_b3_wb="$(mediana b3_wb 1)"
  r_curl="$(razon motor curl)"
  r_rclone="$(razon motor rclone_sync)"
  r_sonda="$(razon motor sonda)"
  r_cpu="$(awk -v m="$cpu_motor" -v c="$cpu_curl" -v b="$cpu_b3" 'BEGIN { printf "%.2f", m / (c + b) }')"
  {
    echo
    echo "### Download: $total in $n_bloques blocks of $tam"
    echo
    echo "| program | MB/s | s | CPU s/GiB | RSS MiB | engine / this |"
    echo "|---|---:|---:|---:|---:|---:|"
    for r in "${nombres[@]}"; do
      if [ "$r" = motor ]; then x="—"; else x="$(razon motor "$r")"; fi
      awk -v n="$(etiqueta "$r")" -v v="$(mediana "$r" 1)" -v s="$(mediana "$r" 3)" -v cpu="$(mediana "$r" 5)" \
        -v rss="$(maximo "$r" 4)" -v g="$gib" -v x="$x" 'BEGIN {
        printf "| %s | %.1f | %.2f | %.2f | %.1f | %s |\n", n, v, s, cpu / g, rss / 1024, (x == "—") ? x : sprintf("%.2f", x) }'
    done
    awk -v c="$cpu_b3" -v g="$gib" 'BEGIN { printf "| b3sum --no-mmap (same files, page cache) | | | %.2f | | |\n", c / g }'
    awk -v c="$cpu_b3_wb" -v g="$gib" 'BEGIN { printf "| the same while the disk writes back as many bytes | | | %.2f | | |\n", c / g }'
    awk -v a="$rss_instalar" 'BEGIN { printf "| full engine install (plan, loose files, blocks, marker) | | | | %.1f | |\n", a / 1024 }'
    echo
    echo "Rounds (MB/s): $(for r in "${nombres[@]}"; do printf '%s %s; ' "$r" "$(cut -d' ' -f1 "$tmp/r_$r" | paste -sd' ')"; done)"
    echo
    echo "BLAKE3 of $bytes_m bytes in the page cache, one thread:"
    echo
    echo "| program | s | MB/s | engine / b3sum |"
    echo "|---|---:|---:|---:|"
    awk -v b="$bytes_m" -v con="$s_con" -v plano="$s_sin" -v b3="$s_b3" 'BEGIN {
      v = con - plano
      printf "| engine: query --verificar less the query without it (%.3f − %.3f s) | %.3f | %.1f | %.2f |\n", con, plano, v, b / v / 1e6, b3 / v
      printf "| b3sum --num-threads 1 (same files) | %.3f | %.1f | — |\n", b3, b / b3 / 1e6 }'
  } >>"$salida"
  awk -v t="$n_bloques × $tam" -v rc="$r_curl" -v rr="$r_rclone" -v rs="$r_sonda" -v cm="$cpu_motor" -v cc="$cpu_curl" -v cb="$cpu_b3" \
    -v cw="$cpu_b3_wb" -v g="$gib" -v rcpu="$r_cpu" -v ri="$rss_instalar" -v oc="$(if [ -r "$disco_stat" ]; then mediana ocupado_m 1; else echo n/a; fi)" 'BEGIN {
    printf "| %s | %.2f (≥ 1.0) | %.2f (≥ 1.2) | %.2f | %.2f / %.2f (%.2f, ≤ 1.0) | %.2f | %.1f (< 24) | %s |\n", t, rc, rr, rs, cm / g, (cc + cb) / g, rcpu, cm / (cc + cw), ri / 1024, (oc ~ /^[0-9.]+$/) ? sprintf("%.0f %%", oc) : oc }' \
    >>"$resumen"
done

if [ "${MF_BENCH_PLAN:-1}" != 0 ]; then
  echo "== selección de bloques (bench_plan) ==" >&2
  {
    echo
    echo "### Block selection with every block file present (bench_plan)"
    echo
    echo "| blocks | ms | µs per block |"
    echo "|---:|---:|---:|"
  } >>"$salida"
  (cd "$tmp" && TMPDIR="$tmp" "$build/tests/bench/bench_plan" --benchmark_format=csv 2>/dev/null) |
    awk -F, '/^"Plan\// { split($1, p, "/"); printf "| %s | %.1f | %.2f |\n", p[2], $3, $3 * 1000 / p[2] }' >>"$salida"
fi

{
  echo "# Marl & Flint: performance table"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(lscpu | awk -F': *' '/^Model name/ { print $2; exit }')), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Debian $(cat /etc/debian_version), load average at the end $(cut -d' ' -f1-3 /proc/loadavg); $tipo build; nginx on 127.0.0.1; $rondas interleaved rounds, medians; ratios are engine ÷ peer within each round, then their median."
  echo
  echo "### Goals"
  echo
  echo "| blocks | engine / curl | engine / (rclone + sync) | engine / disk probe | CPU s/GiB: engine / (curl + b3sum) | the same, b3sum while the disk writes back | install peak RSS MiB | disk busy during the engine's block phase |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  cat "$resumen"
  echo
  echo "Disk: $(findmnt -no SOURCE,FSTYPE -T "$tmp" 2>/dev/null | tr -s ' ' ' '). The last column is the share of the engine's block phase (with the flush) during which it was busy (median of the rounds): near 100 %, the disk sets the rate of every run that waits for it, the engine's and the peers' followed by sync; plain curl and rclone stop at the page cache. The disk probe copies the engine's downloaded files (in the page cache) into a fresh folder on the same file system and flushes it (\`cp -r\` + \`sync -f\`), right after the engine's run in each round: the rate this disk gives to the same files today, written first and flushed after (the engine, whose grouped flushes write back while later blocks arrive, can pass it). The engine hashes every block while earlier ones are written back; the column after the CPU ratio takes b3sum's CPU time measured while \`dd\` writes back as many bytes to the same disk."
  cat "$salida"
}

# The manifest load, its memory and the up-to-date check, with their own peers.
if [ "${MF_BENCH_MANIFEST:-1}" != 0 ]; then
  echo
  MF_BENCH_BUILD="$build" MF_BENCH_RONDAS='' "$raiz/scripts/bench-manifest.sh"
fi
