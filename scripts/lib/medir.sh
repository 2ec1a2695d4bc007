# shellcheck shell=bash
# Sourced by the download benchmarks: how a run is measured. Needs $tmp, $base (lib/nginx.sh) and
# $driver (the engine's test driver); results go to files $tmp/r_NAME, one line per run.

: "${tmp:?medir.sh needs \$tmp}" "${base:?medir.sh needs \$base}" "${driver:?medir.sh needs \$driver}"

# Each file of a folder's blocks, never one argument per block on a command line (a long TMPDIR
# and tens of thousands of blocks would pass the system's limit): find hands them over in batches.
cada_bloque() {
  local carpeta="$1"
  shift
  find "$carpeta" -name '*.mfb' -exec "$@" {} +
}
bytes_bloques() { find "$1" -name '*.mfb' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'; }

# "rss_kib cpu_s" of the last /usr/bin/time -v.
recursos() {
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident set size/ { r = $2 }
    END { printf "%s %.3f\n", r, u + s }' "$tmp/time.txt"
}

# The disk under $tmp, for the share of time it was busy during the engine's runs: near 100 %, the
# disk, not the engine, sets the rate of every run that waits for it.
disco_stat="/sys/class/block/$(basename "$(findmnt -no SOURCE -T "$tmp" 2>/dev/null || echo ninguno)")/stat"
ocupado_ms() { if [ -r "$disco_stat" ]; then awk '{ print $10 }' "$disco_stat"; else echo 0; fi; }

# Each medir_* appends "MB/s bytes seconds rss_kib cpu_s". The engine times its own block phase;
# the peers are timed around the command (and the sync, with "sync").
medir_motor() {
  local destino="$1"
  shift
  rm -rf "$destino"
  local o0 t0 o1 t1
  o0=$(ocupado_ms)
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$tmp/time.txt" "$driver" --solo-bloques --silencio "$@" "$destino" >"$tmp/motor.txt"
  o1=$(ocupado_ms)
  t1=$(date +%s.%N)
  # The share of the run the disk was busy, kept apart from the columns the ratios read.
  [ -r "$disco_stat" ] && awk -v o="$((o1 - o0))" -v a="$t0" -v z="$t1" 'BEGIN { printf "%.0f\n", o / 10 / (z - a) }' \
    >>"$tmp/r_ocupado_$(basename "$destino")"
  awk -v l="$(grep '^resultado:' "$tmp/motor.txt")" -v rc="$(recursos)" 'BEGIN {
    n = split(l, c, /[ =]/); for (i = 1; i < n; i++) v[c[i]] = c[i + 1]
    printf "%.1f %s %s %s\n", v["bytes"] / v["segundos"] / 1e6, v["bytes"], v["segundos"], rc }'
}

medir_par() {
  local destino="$1" sincronizar="$2"
  shift 2
  rm -rf "$destino"
  mkdir -p "$destino"
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$destino" && /usr/bin/time -v -o "$tmp/time.txt" "$@")
  [ "$sincronizar" = no ] || sync -f "$destino"
  t1=$(date +%s.%N)
  awk -v b="$(bytes_bloques "$destino")" -v a="$t0" -v z="$t1" -v rc="$(recursos)" \
    'BEGIN { printf "%.1f %s %.3f %s\n", b / (z - a) / 1e6, b, z - a, rc }'
}
# The peers' command lines, for the scripts that source this.
# shellcheck disable=SC2034
curl_par=(curl -sS --no-progress-meter --fail --noproxy '*' --parallel --parallel-max 4 -K "$tmp/curl.conf")
# shellcheck disable=SC2034
rclone_par=(rclone copy -q --config /dev/null --transfers 4 --include '*.mfb' --http-url "$base/" :http:blocks .)

# Median of column $2 (1-based) of a results file.
mediana() {
  cut -d' ' -f"$2" "$tmp/r_$1" | sort -g | awk '{ a[NR] = $1 } END {
    if (NR == 0) print 0; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
maximo() { cut -d' ' -f"$2" "$tmp/r_$1" | sort -g | tail -1; }
# Median over the rounds of engine rate / peer rate, each ratio within its own round.
razon() { paste -d' ' "$tmp/r_$1" "$tmp/r_$2" | awk '{ print $1 / $6 }' >"$tmp/r_razon" && mediana razon 1; }
# CPU seconds of one b3sum --no-mmap pass over the block files (page cache).
b3sum_cpu() {
  /usr/bin/time -v -o "$tmp/time.txt" find "$1" -name '*.mfb' -exec b3sum --no-mmap --num-threads 1 -- {} + >/dev/null
  recursos | cut -d' ' -f2
}
