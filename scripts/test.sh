#!/usr/bin/env bash
# Builds everything and runs every test through ctest.
# MF_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer (what CI runs).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"

sanitize="${MF_SANITIZE:-OFF}"
build="$raiz/build/$([ "$sanitize" = ON ] && echo sanitize || echo normal)"
cmake -S "$raiz" -B "$build" -G Ninja -DMF_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(( $(nproc) > 4 ? 4 : $(nproc) ))" --timeout 600
