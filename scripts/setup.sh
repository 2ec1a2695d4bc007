#!/usr/bin/env bash
# Installs every system package the project needs. Idempotent; quick when all is present.
set -euo pipefail

PAQUETES=(
  build-essential cmake ninja-build pkg-config clang clang-format shellcheck
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsimdjson-dev
  libcurl4-openssl-dev libfmt-dev librust-blake3-dev libbrotli-dev libssl-dev
  libcpp-httplib-dev ca-certificates unicode-data b3sum
  libgtk-3-dev libwebkit2gtk-4.1-dev bubblewrap xdg-dbus-proxy
  xvfb xauth xdotool x11-utils imagemagick dbus-x11 fonts-dejavu-core fonts-noto-color-emoji
  tesseract-ocr tesseract-ocr-eng
  nodejs chromium nginx rclone curl
)

# The fuzz command (scripts/fuzz.sh) also needs a clang with libFuzzer and C++23 library support.
if [ "${1:-}" = "--fuzz" ]; then
  PAQUETES+=(clang-19 libclang-rt-19-dev)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done

if [ "${#faltan[@]}" -gt 0 ]; then
  echo "setup: installing ${faltan[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi

# The nodejs package of some images bundles npm; Debian's own needs the separate package.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# Node tools pinned by their lock files (s3rver for the real depot, playwright-core for page tests).
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for paquete in "$raiz"/tests/*/package.json; do
  [ -f "$paquete" ] || continue
  dir="$(dirname "$paquete")"
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
done
