#!/usr/bin/env bash
# Reconnections that name a session without its secret (serve_resumes.py): 3,000 in a burst and
# 1,500 held 25 s, each while the session's tab prints and drops and regains its connection: the
# print arrives, the tab is back within 2 s, the session's descriptors and memory stay within
# 10 %, the refusals are counted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_resumes.test.sh KUDOCARD-BINARY}")
e2e_require python3
e2e_init serve-resumes
unset KUDOCARD_PRINTER
(cd "$E2E_DIR" && timeout 120 python3 "$here/serve_resumes.py" "$binary" "$E2E_DIR") ||
  e2e_fail "reconnections without the secret"
echo "PASS"
