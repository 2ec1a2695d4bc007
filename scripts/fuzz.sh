#!/usr/bin/env bash
# Fuzzes every input reader with libFuzzer for a bounded time each:
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Targets: json_lector marcador listado argumentos manifest (all by default); the default run takes
# about five minutes. Builds with clang in its own build folder; new inputs go to
# build/fuzz/corpus/<target>, the small committed seed corpus (tests/fuzz/corpus/<target>) is only
# read. A finding stops the run and leaves its input (crash-*, leak-*, timeout-*) in build/fuzz.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh" --fuzz

segundos="${1:-60}"
shift || true
objetivos=("$@")
if [ "${#objetivos[@]}" -eq 0 ]; then objetivos=(json_lector marcador listado argumentos manifest); fi

build="$raiz/build/fuzz"
CC=clang-19 CXX=clang++-19 cmake -S "$raiz" -B "$build" -G Ninja -DMF_FUZZ=ON -DMF_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target "${objetivos[@]/#/fuzz_}"

cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for o in "${objetivos[@]}"; do
  echo "== fuzz_$o: $segundos s"
  mkdir -p "$build/corpus/$o"
  ./tests/fuzz/fuzz_"$o" -max_total_time="$segundos" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$build/corpus/$o" "$raiz/tests/fuzz/corpus/$o"
done
echo "fuzz: ${objetivos[*]} ran clean for $segundos s each"
