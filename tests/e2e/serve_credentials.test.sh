#!/usr/bin/env bash
# The token file as systemd's LoadCredential= hands it to a service's user: 0400, owned by
# root, readable by that user through an ACL (setfacl, Debian's acl), here the directory
# $CREDENTIALS_DIRECTORY names too. The server runs as nobody: a file that an ACL lets it
# (or its group) read is taken; one that an ACL or the mode lets anyone else read is refused
# with status 2 before anything listens, and so is one it cannot read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_credentials.test.sh KUDOCARD-BINARY}")
e2e_require setfacl setpriv od timeout
[[ $(id -u) == 0 ]] || e2e_skip "a file owned by root and a server run as nobody need root"
e2e_init serve-credentials
unset KUDOCARD_PRINTER

credentials="$E2E_DIR/credentials"
mkdir -m 0500 "$credentials"
setfacl -m u:nobody:rx "$credentials"
chmod 0711 "$E2E_DIR"
token_file="$credentials/token"
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$token_file")
token=$(cat "$token_file")

# MODE ACL-ENTRIES WANTED: WANTED is "serves" or the refusal's words.
cases=(
  "0400 u:nobody:r serves"
  "0400 g:nogroup:r serves"
  "0400 u:nobody:r,u:daemon:r may be read or changed by others"
  "0400 u:nobody:r,g:daemon:r may be read or changed by others"
  "0404 u:nobody:r may be read or changed by others"
  "0444 - may be read or changed by others"
  "0400 - cannot read the token file"
)
for c in "${cases[@]}"; do
  read -r mode acl wanted <<<"$c"
  setfacl -b "$token_file"
  chown root:root "$token_file"
  chmod "$mode" "$token_file"
  if [[ $acl != - ]]; then setfacl -m "$acl" "$token_file"; fi
  status=0
  CREDENTIALS_DIRECTORY=$credentials timeout 4 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$binary" --serve 127.0.0.1:0 --token-file "$token_file" </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
    status=$?
  said="$(getfacl -cp "$token_file" 2>/dev/null | tr '\n' ' '): status $status, $(cat "$E2E_DIR/out" "$E2E_DIR/err")"
  if [[ $wanted == serves ]]; then
    [[ $status == 124 && $(cat "$E2E_DIR/out") == *"Open this address"* ]] ||
      e2e_fail "$mode $acl not taken: $said"
  else
    [[ $status == 2 && $(cat "$E2E_DIR/err") == *"$wanted"* && ! -s "$E2E_DIR/out" ]] ||
      e2e_fail "$mode $acl not refused with '$wanted': $said"
  fi
  if grep -q "$token" "$E2E_DIR/out" "$E2E_DIR/err"; then e2e_fail "$mode $acl: the token printed"; fi
  echo "$mode ${acl/-/no ACL}: ${wanted}"
done
echo "PASS"
