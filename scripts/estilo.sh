#!/usr/bin/env bash
# The style checks that CI runs before the tests. Changes nothing; fails on the first finding.
#  - C++ sources: clang-format with the repo's .clang-format (Debian 12's clang-format 14, which
#    scripts/setup.sh installs); `clang-format -i FILE` rewrites a file as it wants it. The
#    templates (*.in) are left out: their @PLACEHOLDERS@ are no C++.
#  - Scripts, the tests' ones too: shellcheck (.shellcheckrc at the root says where sourced files are).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"

git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
shellcheck scripts/*.sh scripts/lib/*.sh .ci/run tests/*/*.sh
