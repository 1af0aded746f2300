#!/usr/bin/env bash
# Printing to files that fail, in tmux: a full file system with room for one page and not a
# second, a small file size limit (ulimit -f), a read-only file, a directory; and links in a
# shared directory (/tmp-like) that belong to someone else. Each gives its notice with the
# cause, the program goes on, and a file holds whole pages only, never a part page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
program=${1:?usage: print_files.test.sh KUDOCARD}
e2e_require python3
e2e_init print-files
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  e2e_cleanup
}
trap cleanup EXIT

page=$(python3 "$here/certificate_page.py" print --job | wc -c)

# fs_mount DIR OPTIONS: a small tmpfs at DIR (as root; elsewhere the test cannot make one).
fs_mount() {
  mkdir -p "$1"
  mount -t tmpfs -o "$2" kudocard-e2e "$1" || return 1
  mounts+=("$1")
}
root=0
[[ $(id -u) == 0 ]] && root=1

# print_twice LIMIT DEST WANT...: the program under ulimit -f LIMIT (or "unlimited") prints
# to DEST (from the work directory, where it runs) once for each WANT, the notice that print
# gives ("" for none). After each notice a key brings the menu back.
print_twice() {
  local limit=$1 dest=$2
  shift 2
  e2e_start bash -c "ulimit -f $limit; exec env ASAN_OPTIONS=detect_leaks=0 $(printf '%q' "$program") --printer $(printf '%q' "$dest")"
  e2e_wait_for "Press any key"
  e2e_keys Space
  e2e_wait_for "$menu"
  local want before end
  for want in "$@"; do
    before=$(stat -L -c %s "$E2E_DIR/$dest" 2>/dev/null || echo 0)
    e2e_type f; e2e_keys Enter
    if [[ -n "$want" ]]; then
      e2e_wait_for "$want - press a key"
      e2e_keys Space
    else
      # A good print: its page is in the file (whole pages are counted after the run).
      end=$((SECONDS + E2E_TIMEOUT))
      until (( $(stat -L -c %s "$E2E_DIR/$dest" 2>/dev/null || echo 0) >= before + page )); do
        ((SECONDS <= end)) || e2e_fail "$dest: the page did not arrive"
        sleep "$E2E_POLL"
      done
    fi
    e2e_wait_for "$menu"
  done
  e2e_type q; e2e_keys Enter
  local status
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "$dest: exit status $status"
}

# whole_pages FILE PAGES: FILE holds PAGES whole pages.
whole_pages() {
  local size
  size=$(stat -c %s "$1")
  [[ $size == $(( $2 * page )) ]] || e2e_fail "$1: $size bytes, not $2 pages of $page"
  echo "MEASURE $1: $size bytes, $2 whole pages"
}

# A file system full after one page and a part: tmpfs counts in 4 KiB blocks, and a page is
# about 2 KiB, so 4 KiB take one page whole and not the second.
if ((root)) && fs_mount "$E2E_DIR/full" size=4k; then
  print_twice unlimited "./full/page.txt" "" "Not printed: ./full/page.txt: No space left on device"
  whole_pages "$E2E_DIR/full/page.txt" 1
else
  echo "NOTE: no tmpfs can be mounted here (needs root): the full file system is not tried"
fi

# A file size limit of 1 KiB, under one page: SIGXFSZ must not kill the program.
print_twice 1 "./limit1.txt" "Not printed: ./limit1.txt: File too large" \
  "Not printed: ./limit1.txt: File too large"
whole_pages "$E2E_DIR/limit1.txt" 0
# A limit of 3 KiB: one page fits, the second does not.
print_twice 3 "./limit3.txt" "" "Not printed: ./limit3.txt: File too large"
whole_pages "$E2E_DIR/limit3.txt" 1

# A read-only file: root may write any file, so there it lies on a read-only file system.
if ((root)) && fs_mount "$E2E_DIR/ro" size=64k; then
  python3 "$here/certificate_page.py" print --job >"$E2E_DIR/ro/page.txt"
  mount -o remount,ro "$E2E_DIR/ro"
  print_twice unlimited "./ro/page.txt" "Not printed: ./ro/page.txt: Read-only file system"
  whole_pages "$E2E_DIR/ro/page.txt" 1
else
  python3 "$here/certificate_page.py" print --job >"$E2E_DIR/ro.txt"
  chmod 444 "$E2E_DIR/ro.txt"
  print_twice unlimited "./ro.txt" "Not printed: ./ro.txt: Permission denied"
  whole_pages "$E2E_DIR/ro.txt" 1
fi

# A directory.
mkdir "$E2E_DIR/dir"
print_twice unlimited "./dir" "Not printed: ./dir: Is a directory"

# Links in a sticky, world-writable directory: one of the user's own is followed; one that
# belongs to another user is refused, whatever the machine's fs.protected_symlinks says.
mkdir -m 1777 "$E2E_DIR/shared"
ln -s "$E2E_DIR/own-target.txt" "$E2E_DIR/shared/own"
print_twice unlimited "./shared/own" ""
whole_pages "$E2E_DIR/own-target.txt" 1
if ((root)); then
  ln -s "$E2E_DIR/their-target.txt" "$E2E_DIR/shared/theirs"
  chown -h nobody "$E2E_DIR/shared/theirs"
  print_twice unlimited "./shared/theirs" \
    "Not printed: ./shared/theirs: another user's link, not followed"
  [[ ! -e "$E2E_DIR/their-target.txt" ]] || e2e_fail "the link of another user was followed"
else
  echo "NOTE: not root: no link of another user can be made, so the refusal is not tried"
fi
echo "PASS"
