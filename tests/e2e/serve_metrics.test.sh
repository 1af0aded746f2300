#!/usr/bin/env bash
# --metrics scraped by Debian's Prometheus (serve_metrics.py): the active sessions queried are
# the tabs open; promtool check metrics passes; --log-format json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_metrics.test.sh KUDOCARD-BINARY}")
e2e_require python3 prometheus promtool
e2e_init serve-metrics
(cd "$E2E_DIR" && timeout 120 python3 "$here/serve_metrics.py" "$binary" "$E2E_DIR") ||
  e2e_fail "the metrics"
echo "PASS"
