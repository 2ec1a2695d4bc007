#!/usr/bin/env bash
# The style checks that CI runs before the tests. Changes nothing; fails on the first finding.
#  - C++ sources: clang-format with the repo's .clang-format (Debian 12's clang-format 14, which
#    scripts/setup.sh installs); `clang-format -i FILE` rewrites a file as it wants it. The
#    templates (*.in) are left out: their @PLACEHOLDERS@ are no C++.
#  - Every shell script git knows (*.sh anywhere, and CI's .ci/run): shellcheck (.shellcheckrc at the
#    root says where sourced files are). A new script is checked without touching this file.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"

git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
git ls-files -z '*.sh' | xargs -0 shellcheck .ci/run
