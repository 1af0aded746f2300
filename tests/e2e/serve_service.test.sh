#!/usr/bin/env bash
# docs/deploy/kudocard.service and the replicas' template kudocard@.service (as its instance
# kudocard@1.service): systemd-analyze verify is clean (the unit with the program at hand and
# its manual page found), systemd-analyze security scores it 2.0 or below, and it serves on
# the loopback only, with the bound per address raised to the bound of all behind the proxy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_service.test.sh KUDOCARD-BINARY}")
e2e_require systemd-analyze man
e2e_init serve-service

mkdir -p "$E2E_DIR/man/man1" "$E2E_DIR/units"
cp "$here/../../docs/kudocard.1" "$E2E_DIR/man/man1/"
# file in docs/deploy, the unit systemd runs from it, the address it serves at
for unit in "kudocard.service kudocard.service 127.0.0.1:8080" \
  "kudocard@.service kudocard@1.service 127.0.0.1:8081"; do
  read -r file name address <<<"$unit"
  source_file="$here/../../docs/deploy/$file"
  sed "s#/usr/bin/kudocard#$binary#" "$source_file" >"$E2E_DIR/units/$file"
  MANPATH="$E2E_DIR/man" systemd-analyze verify "$E2E_DIR/units/$name" >"$E2E_DIR/verify" 2>&1 ||
    e2e_fail "$name: systemd-analyze verify: $(cat "$E2E_DIR/verify")"
  [[ ! -s "$E2E_DIR/verify" ]] || e2e_fail "$name: systemd-analyze verify says: $(cat "$E2E_DIR/verify")"

  systemd-analyze security --offline=true "$E2E_DIR/units/$name" >"$E2E_DIR/security" 2>&1 ||
    e2e_fail "$name: systemd-analyze security: $(tail -3 "$E2E_DIR/security")"
  score=$(sed -n "s/.*Overall exposure level for ${name}: \([0-9.]*\).*/\1/p" "$E2E_DIR/security")
  echo "$name: systemd-analyze security: exposure $score"
  if [[ -z "$score" ]] || ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    e2e_fail "$name: exposure ${score:-unknown}, over 2.0: $(grep '✗' "$E2E_DIR/security")"
  fi

  # What the unit runs (its lines joined), the instance's name put in for %i.
  command=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$source_file" | tr -d '\\\n')
  instance=${name#*@}
  command=${command//%i/${instance%.service}}
  [[ $command == *"--serve $address "* && $command == *"--metrics 127.0.0.1:"* ]] ||
    e2e_fail "$name does not serve on the loopback at $address: $command"
  [[ $command == *"--max-pending 256 --max-pending-per-address 256"* ]] ||
    e2e_fail "$name keeps the bound per address below the bound of all: $command"
  grep -qx 'IPAddressAllow=localhost' "$source_file" || e2e_fail "$name lets other addresses in"
done
echo "PASS"
