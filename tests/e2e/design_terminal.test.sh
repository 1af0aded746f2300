#!/usr/bin/env bash
# Designing a certificate in a real terminal (tmux): the three entry panels and the border
# panel fill the certificate that the preview shows; a name with accented letters, typed in
# UTF-8, is printed back in UTF-8; Q at the border prompt ends the program at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: design_terminal.test.sh KUDOCARD}
e2e_require python3

# The screens in graphics320 show each character on two terminal columns.
spaced() { sed 's/./& /g; s/ $//' <<<"$1"; }
menu=$(spaced "Welcome to KUDO-CARDS")
recipient_panel=$(spaced "who is to be awarded the")
presenter_panel=$(spaced "who is awarding")
reason_panel=$(spaced "presentation of the Award")
border_panel=$(spaced "Please select a border")

e2e_init design
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --printer "$E2E_DIR/page.txt"
e2e_wait_for "Press any key to start"
e2e_keys Space
e2e_wait_for "$menu"

e2e_choose a "$recipient_panel" "Jane Doe"
e2e_choose b "$presenter_panel" "Mr Brown"
e2e_choose c "$reason_panel" "Worlds best speller"
e2e_choose d "$border_panel" "b"

# The preview carries the three texts, as typed, and "##" bands.
python3 "$here/certificate_page.py" preview --pattern '##' --recipient "Jane Doe" \
  --reason "Worlds best speller" --presenter "Mr Brown" >"$E2E_DIR/want.page"
e2e_type e; e2e_keys Enter
e2e_wait_for "Presented to: Jane Doe"
e2e_screen >"$E2E_DIR/got.page"
diff -u "$E2E_DIR/want.page" "$E2E_DIR/got.page" >&2 || e2e_fail "the previewed page differs"
e2e_wait_for "Press any key to continue."
e2e_keys Space
e2e_wait_for "$menu"

# Accented letters typed in UTF-8 come out on the printed page in UTF-8.
name="José Zoë Ångström"
e2e_choose a "$recipient_panel" "$name"
e2e_type f; e2e_keys Enter
e2e_wait_for "$menu"
python3 "$here/certificate_page.py" print --pattern '##' --recipient "$name" \
  --reason "Worlds best speller" --presenter "Mr Brown" --job >"$E2E_DIR/want.job"
end=$((SECONDS + E2E_TIMEOUT))
until [[ -s "$E2E_DIR/page.txt" ]] && cmp -s "$E2E_DIR/page.txt" "$E2E_DIR/want.job"; do
  if ((SECONDS > end)); then
    od -c "$E2E_DIR/page.txt" 2>/dev/null | sed -n 50,60p >&2 || true
    e2e_fail "the printed page is not the certificate with the accented name"
  fi
  sleep 0.1
done
grep -qF "Presented to: $name" "$E2E_DIR/page.txt" || e2e_fail "the name is not in the print"

# Letters the code page lacks are typed as their folds; one with no fold (王) is left out.
e2e_choose a "$recipient_panel" "José Álvarez Søren Łukasz王"
e2e_type f; e2e_keys Enter
e2e_wait_for "$menu"
end=$((SECONDS + E2E_TIMEOUT))
until grep -qF "Presented to: José Alvarez Soren Lukasz  " "$E2E_DIR/page.txt" 2>/dev/null; do
  ((SECONDS <= end)) ||
    e2e_fail "the folded name is not in the print: $(grep -a Presented "$E2E_DIR/page.txt" || true)"
  sleep 0.1
done

# Q at the border prompt ends the program at once, with no farewell.
e2e_type d; e2e_keys Enter
e2e_wait_for "$border_panel"
e2e_type q
start=$SECONDS
e2e_keys Enter
status=$(e2e_wait_exit 5)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
((SECONDS - start <= 2)) || e2e_fail "the program took $((SECONDS - start)) s to end"
echo "PASS"
