#!/usr/bin/env bash
# docs/deploy/kudocard.service: systemd-analyze verify is clean (the unit with the program
# at hand and its manual page found), and systemd-analyze security scores it 2.0 or below.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_service.test.sh KUDOCARD-BINARY}")
e2e_require systemd-analyze man
e2e_init serve-service
unit="$here/../../docs/deploy/kudocard.service"

mkdir -p "$E2E_DIR/man/man1"
cp "$here/../../docs/kudocard.1" "$E2E_DIR/man/man1/"
sed "s#/usr/bin/kudocard#$binary#" "$unit" >"$E2E_DIR/kudocard.service"
MANPATH="$E2E_DIR/man" systemd-analyze verify "$E2E_DIR/kudocard.service" >"$E2E_DIR/verify" 2>&1 ||
  e2e_fail "systemd-analyze verify: $(cat "$E2E_DIR/verify")"
[[ ! -s "$E2E_DIR/verify" ]] || e2e_fail "systemd-analyze verify says: $(cat "$E2E_DIR/verify")"

systemd-analyze security --offline=true "$unit" >"$E2E_DIR/security" 2>&1 ||
  e2e_fail "systemd-analyze security: $(tail -3 "$E2E_DIR/security")"
score=$(sed -n 's/.*Overall exposure level for kudocard.service: \([0-9.]*\).*/\1/p' "$E2E_DIR/security")
echo "systemd-analyze security: exposure $score"
if [[ -z "$score" ]] || ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  e2e_fail "exposure ${score:-unknown}, over 2.0: $(grep '✗' "$E2E_DIR/security")"
fi
echo "PASS"
