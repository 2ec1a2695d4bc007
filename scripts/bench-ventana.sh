#!/usr/bin/env bash
# Window start-up against a bare WebKitGTK window, under Xvfb (1280x1024, black root): the time from
# exec until the page's primary button is painted (the screen's pixels polled every 2 ms by
# tests/support/mf-sonda-ventana), the looks that found the window light before that, and the
# resident memory of the whole process tree (UI, web, network and sandbox processes) 3 s later, with
# the part of it that no other process maps (private).
# The bare window (tests/bench/ventana_minima.cpp) shows a dark page with a button at the same place
# with the fastest settings WebKitGTK has here (accelerated compositing off, no DMA-BUF renderer,
# ephemeral data, no sandbox). Runs are interleaved, the order alternating each round; medians and
# ratios at the end. Not run by ctest.
#   scripts/bench-ventana.sh [BUILD_DIR] [RUNS]      (defaults: build/normal, 5)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$raiz/build/normal}" && pwd)"
rondas="${2:-5}"
instalador="$build/app/mf-installer"
minima="$build/tests/bench/bench_ventana_minima"
sonda="$build/tests/support/mf-sonda-ventana"
for f in "$instalador" "$minima" "$sonda"; do
  [ -x "$f" ] || { echo "build first: $f not found (cmake --build $build)" >&2; exit 1; }
done

trabajo="$(mktemp -d)"
trap 'rm -rf "$trabajo"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Both programs get the same empty home; the installer's depot is an unused loopback port (the
# first step of the page asks nothing of it).
xvfb-run -a -s "-screen 0 1280x1024x24 -br" bash -s "$instalador" "$minima" "$sonda" "$rondas" "$trabajo" \
  >"$trabajo/medidas" <<'DENTRO'
set -euo pipefail
instalador="$1" minima="$2" sonda="$3" rondas="$4" trabajo="$5"
export HOME="$trabajo/casa" XDG_RUNTIME_DIR="$trabajo/run" NO_AT_BRIDGE=1 MF_DEPOT_BASE="http://127.0.0.1:9"
export XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$trabajo"
# The window is 720 x 560, centred at +280+232; the button's top rows, clear of its text.
mide() { echo "$1 $("$sonda" --boton 920,748,48,4 --ventana 280,232,720,560 --memoria 3 -- "$2" 2>/dev/null)"; }
for ronda in $(seq "$rondas"); do
  if [ $((ronda % 2)) = 1 ]; then mide instalador "$instalador"; mide minima "$minima"
  else mide minima "$minima"; mide instalador "$instalador"; fi
done
DENTRO

echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo
cat "$trabajo/medidas"
echo
awk -v rondas="$rondas" '
  function mediana(v, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    p = $1
    for (i = 2; i <= NF; i++) { split($i, kv, "="); c[kv[1]] = kv[2] }
    if (c["pintado_ms"] == "timeout" || c["pintado_ms"] == "") { fallos[p]++; next }
    n[p]++
    ms[p, n[p]] = c["pintado_ms"]; rss[p, n[p]] = c["rss_kib"] / 1024; pri[p, n[p]] = c["privada_kib"] / 1024
    claros[p] += c["claros"]; procesos[p] = c["procesos"]
  }
  END {
    split("instalador minima", ps, " ")
    for (k = 1; k <= 2; k++) {
      p = ps[k]
      for (i = 1; i <= n[p]; i++) { a[i] = ms[p, i]; b[i] = rss[p, i]; d[i] = pri[p, i] }
      mms[p] = mediana(a, n[p]); mrss[p] = mediana(b, n[p]); mpri[p] = mediana(d, n[p])
      lista[p] = ""
      for (i = 1; i <= n[p]; i++) lista[p] = lista[p] (i > 1 ? " " : "") ms[p, i]
    }
    print "| program | painted, ms (median) | runs, ms | light looks before the paint | RSS of the tree, MiB | private, MiB | processes |"
    print "|---|---:|---|---:|---:|---:|---:|"
    nombre["instalador"] = "installer (mf-installer)"; nombre["minima"] = "bare WebKitGTK window"
    for (k = 1; k <= 2; k++) {
      p = ps[k]
      printf "| %s | %.0f | %s | %d | %.1f | %.1f | %d |\n", nombre[p], mms[p], lista[p], claros[p], mrss[p], mpri[p], procesos[p]
    }
    limite = 1.3 * mms["minima"] + 50
    printf "\npainted: installer / bare = %.2f (goal: within 1.3 x bare + 50 ms = %.0f ms: %s)\n",
      mms["instalador"] / mms["minima"], limite, mms["instalador"] <= limite ? "met" : "NOT met"
    printf "memory:  installer / bare = %.2f RSS (goal: within 1.15: %s), %.2f private\n",
      mrss["instalador"] / mrss["minima"], mrss["instalador"] <= 1.15 * mrss["minima"] ? "met" : "NOT met",
      mpri["instalador"] / mpri["minima"]
    for (p in fallos) printf "%s: %d runs never painted\n", p, fallos[p]
  }' "$trabajo/medidas"
