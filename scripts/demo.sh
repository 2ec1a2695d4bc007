#!/usr/bin/env bash
# Runs the installer window against a local sample depot.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"
echo "demo: the installer program is not built yet; run scripts/test.sh for the tests" >&2
exit 1
