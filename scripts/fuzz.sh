#!/usr/bin/env bash
# Fuzzes the JSON reader with libFuzzer for a bounded time (default 60 s): scripts/fuzz.sh [seconds]
# Builds with clang in its own build folder; new inputs go to build/fuzz/corpus, the small
# committed seed corpus (tests/fuzz/corpus) is only read. A crash leaves its input in build/fuzz.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh" --fuzz

segundos="${1:-60}"
build="$raiz/build/fuzz"
CC=clang-19 CXX=clang++-19 cmake -S "$raiz" -B "$build" -G Ninja -DMF_FUZZ=ON -DMF_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target fuzz_json_lector

mkdir -p "$build/corpus/json_lector"
cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
./tests/fuzz/fuzz_json_lector -max_total_time="$segundos" -max_len=16384 -timeout=10 -print_final_stats=1 \
  "$build/corpus/json_lector" "$raiz/tests/fuzz/corpus/json_lector"
