#!/usr/bin/env bash
# Download throughput through the engine's loop (one and four transfers in flight) next to plain
# blocking libcurl, both from the fake depot on loopback in the same run.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"
build="$raiz/build/bench"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target bench_bucle >/dev/null
"$build/tests/bench/bench_bucle"
