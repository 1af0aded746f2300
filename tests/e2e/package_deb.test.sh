#!/usr/bin/env bash
# The Debian package: a fresh Release build of the source tree packed with `cpack -G DEB`,
# unpacked into a scratch root with dpkg -x. Its control data names the package and the
# libraries it needs; its kudocard runs (--version); its manual page reads with man -l; its
# desktop entry opens the window.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

source_dir=${KUDOCARD_SOURCE:?KUDOCARD_SOURCE names the source tree}
e2e_require cmake cpack dpkg-deb dpkg-shlibdeps man
e2e_init package

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

build="$E2E_DIR/build"
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUDOCARD_TESTS=OFF \
  -DKUDOCARD_BENCH=OFF -DKUDOCARD_SANITIZE=OFF -DKUDOCARD_WERROR=OFF >"$E2E_DIR/configure.log" 2>&1 ||
  { cat "$E2E_DIR/configure.log" >&2; fail "configure"; }
cmake --build "$build" -j"$(nproc)" >"$E2E_DIR/build.log" 2>&1 ||
  { tail -30 "$E2E_DIR/build.log" >&2; fail "build"; }
(cd "$build" && cpack -G DEB) >"$E2E_DIR/cpack.log" 2>&1 ||
  { cat "$E2E_DIR/cpack.log" >&2; fail "cpack"; }

shopt -s nullglob
debs=("$build"/kudocard_*.deb)
[[ ${#debs[@]} == 1 ]] || fail "expected one kudocard_*.deb, found: ${debs[*]:-none}"
deb=${debs[0]}

control=$(dpkg-deb --field "$deb")
grep -qx "Package: kudocard" <<<"$control" || fail "package name: $control"
grep -q "^Maintainer: The KUDOCARD contributors" <<<"$control" || fail "maintainer: $control"
grep -q "^Section: " <<<"$control" || fail "no section: $control"
grep -q "^Description: ." <<<"$control" || fail "no description: $control"
depends=$(grep "^Depends:" <<<"$control" || true)
for library in libsdl2 libncursesw6 libcups2 libc6 fonts-dejavu-core; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root="$E2E_DIR/root"
dpkg -x "$deb" "$root"
[[ -x "$root/usr/bin/kudocard" ]] || fail "no usr/bin/kudocard in the package"
version=$("$root/usr/bin/kudocard" --version) || fail "kudocard --version failed"
grep -q "^kudocard [0-9]" <<<"$version" || fail "unexpected --version output: $version"

manual=("$root"/usr/share/man/man1/kudocard.1*)
[[ ${#manual[@]} == 1 ]] || fail "no manual page usr/share/man/man1/kudocard.1[.gz]"
page=$(MANPAGER=cat MANWIDTH=80 man -l "${manual[0]}" 2>&1) || fail "man -l failed: $page"
for section in NAME SYNOPSIS OPTIONS ENVIRONMENT KEYS "EXIT STATUS"; do
  grep -qx "$section" <<<"$page" || fail "the manual page has no $section section"
done
grep -q "kudocard - make and print an award certificate" <<<"$page" || fail "NAME line: $page"
grep -q "KUDOCARD_PRINTER" <<<"$page" || fail "the manual page does not name KUDOCARD_PRINTER"

desktop="$root/usr/share/applications/kudocard.desktop"
[[ -f "$desktop" ]] || fail "no desktop entry"
grep -qx "Exec=kudocard --window" "$desktop" || fail "the desktop entry does not open the window"
grep -qx "Terminal=false" "$desktop" || fail "the desktop entry asks for a terminal"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
[[ -f "$root/usr/share/doc/kudocard/copyright" ]] || fail "no copyright file"
echo "PASS: $(basename "$deb")"
