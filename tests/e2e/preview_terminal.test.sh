#!/usr/bin/env bash
# The preview in a real terminal (tmux): the page stands without the prompt for about three
# seconds, then "Press any key to continue." appears at row 20 column 28, and a key brings
# the menu back.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
# The menu and the border panel in graphics320 show each character on two terminal columns.
menu="W e l c o m e   t o   K U D O - C A R D S"
program=${1:?usage: preview_terminal.test.sh KUDOCARD}
e2e_require python3

e2e_init preview
python3 "$here/certificate_page.py" preview >"$E2E_DIR/want.page"
ms() { echo $(($(date +%s%N) / 1000000)); }

# same_as_page FILE: the screen is the page in FILE, row for row.
same_as_page() {
  e2e_screen >"$E2E_DIR/got.page"
  diff -u "$1" "$E2E_DIR/got.page" >&2 || e2e_fail "the screen is not the expected page"
}

e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program"
e2e_wait_for "Press any key to start"
e2e_keys Space
e2e_wait_for "$menu"

e2e_type e
start=$(ms)
e2e_keys Enter
e2e_wait_for "Presented to:"
shown=$(ms)
# The page alone, for most of the three seconds.
while (($(ms) - start < 2500)); do
  e2e_screen | grep -qF "Press any key" && e2e_fail "the prompt came after $(($(ms) - start)) ms"
  sleep 0.2
done
same_as_page "$E2E_DIR/want.page"
e2e_wait_for "Press any key to continue."
prompted=$(ms)
echo "page after $((shown - start)) ms, prompt after $((prompted - start)) ms"
((prompted - start >= 2900 && prompted - start <= 4500)) ||
  e2e_fail "the prompt came after $((prompted - start)) ms, not about 3 s"

# Row 20: the prompt's words from column 28, on the page's frame row.
line20=$(e2e_screen | sed -n 20p)
[[ "${line20:27:26}" == "Press any key to continue." ]] || e2e_fail "prompt not at row 20 column 28: [$line20]"
python3 - "$E2E_DIR/want.page" <<'PY' >"$E2E_DIR/want-prompt.page"
import sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n")[:25]
row = rows[19].ljust(80)
rows[19] = (row[:14] + "             Press any key to continue. " + row[54:]).rstrip(" ")
print("\n".join(rows))
PY
same_as_page "$E2E_DIR/want-prompt.page"

# It waits for the key as long as it takes.
sleep 1
e2e_screen | grep -qF "Press any key to continue." || e2e_fail "the prompt went without a key"
e2e_keys x
e2e_wait_for "$menu"

e2e_type q
e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
echo "PASS"
