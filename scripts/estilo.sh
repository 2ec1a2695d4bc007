#!/usr/bin/env bash
# The style checks that CI runs before the tests: shellcheck over the scripts (.shellcheckrc at the
# root says where sourced files are). Changes nothing; fails on the first finding.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"

shellcheck scripts/*.sh scripts/lib/*.sh .ci/run
