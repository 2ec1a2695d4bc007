# shellcheck shell=bash
# Sourced by the benchmarks: sets $build to MF_BENCH_BUILD when given (a Release build with the
# targets already built), else builds the given targets in Release in build/bench.
# Needs $raiz. Usage: construir_bench TARGET...
construir_bench() {
  build="${MF_BENCH_BUILD:-$raiz/build/bench}"
  if [ -z "${MF_BENCH_BUILD:-}" ]; then
    "$raiz/scripts/setup.sh"
    cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMF_TESTS=ON >/dev/null
    cmake --build "$build" -j 4 --target "$@" >/dev/null
  fi
}
