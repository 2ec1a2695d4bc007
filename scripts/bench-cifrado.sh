#!/usr/bin/env bash
# Deciphering speed of the manifest cipher over a 64 MiB buffer, next to BLAKE3's own hash rate
# (the library in the same process, and b3sum on one thread) measured in the same run.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"
build="$raiz/build/bench"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target bench_cifrado >/dev/null

mib="${1:-64}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$tmp/datos"
b3sum --num-threads 1 --no-mmap "$tmp/datos" >/dev/null  # warm the page cache
mejor=""
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  b3sum --num-threads 1 "$tmp/datos" >/dev/null
  t1=$(date +%s.%N)
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
  if [ -z "$mejor" ] || awk -v s="$s" -v m="$mejor" 'BEGIN { exit !(s < m) }'; then mejor=$s; fi
done
"$build/tests/crypt/bench_cifrado" "$mib" "$mejor"
