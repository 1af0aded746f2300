#!/usr/bin/env bash
# The Debian packages: a fresh Release build of the source tree packed with `cpack -G DEB`
# into three, the program with CUPS printing, the window and the page writers, unpacked into
# a scratch root with dpkg -x. Each one's control data names the package and the libraries
# it needs, and none of another's; the program alone runs (--version) and says its window
# needs the window's package, which brings it; the manual page reads with man -l; the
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
# package  | what its Depends must name           | what they must not name (another package's)
packages='
kudocard        | libncursesw6 libcups2 libc6            | libsdl2 libcairo2 libpng16 fonts-dejavu
kudocard-window | libsdl2                                | libcairo2 libcups2
kudocard-pages  | libcairo2 libpng16 fonts-dejavu-core    | libsdl2 libcups2
'
while IFS='|' read -r name wanted unwanted; do
  name=$(xargs <<<"$name")
  [[ -n "$name" ]] || continue
  debs=("$build/${name}"_*.deb)
  [[ ${#debs[@]} == 1 ]] || fail "expected one ${name}_*.deb, found: ${debs[*]:-none}"
  control=$(dpkg-deb --field "${debs[0]}")
  grep -qx "Package: $name" <<<"$control" || fail "package name: $control"
  grep -q "^Maintainer: The KUDOCARD contributors" <<<"$control" || fail "$name: maintainer: $control"
  grep -q "^Section: " <<<"$control" || fail "$name: no section: $control"
  grep -q "^Description: ." <<<"$control" || fail "$name: no description: $control"
  depends=$(grep "^Depends:" <<<"$control" || true)
  for library in $wanted; do
    grep -q "$library" <<<"$depends" || fail "$name: Depends lacks $library: $depends"
  done
  for library in $unwanted; do
    grep -q "$library" <<<"$depends" && fail "$name: Depends names $library: $depends"
  done
  # A module's package needs the program of its own version.
  if [[ $name != kudocard ]]; then
    package_version=$(grep "^Version:" <<<"$control" | cut -d' ' -f2)
    grep -qF "kudocard (= $package_version)" <<<"$depends" || fail "$name: Depends lacks kudocard (= $package_version): $depends"
  fi
done <<<"$packages"
# The terminal program suggests the window and recommends the page writers.
control=$(dpkg-deb --field "$build"/kudocard_*.deb)
grep -qx "Suggests: kudocard-window" <<<"$control" || fail "kudocard does not suggest kudocard-window: $control"
grep -qx "Recommends: kudocard-pages" <<<"$control" || fail "kudocard does not recommend kudocard-pages: $control"

# The program alone runs in a terminal; its window needs the window's package.
root="$E2E_DIR/root"
dpkg -x "$build"/kudocard_*.deb "$root"
[[ -x "$root/usr/bin/kudocard" ]] || fail "no usr/bin/kudocard in the package"
version=$("$root/usr/bin/kudocard" --version) || fail "kudocard --version failed"
window_says() {
  env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kudocard" --window </dev/null 2>&1 >/dev/null || true
}
[[ $(window_says) == "kudocard: the window needs the kudocard window module: "* ]] ||
  fail "the program alone, --window: $(window_says)"
dpkg -x "$build"/kudocard-window_*.deb "$root"
dpkg -x "$build"/kudocard-pages_*.deb "$root"
[[ $(window_says) == "kudocard: cannot open a window: no display"* ]] ||
  fail "with kudocard-window, --window without a display: $(window_says)"
for package in kudocard kudocard-window kudocard-pages; do
  [[ -f "$root/usr/share/doc/$package/copyright" ]] || fail "no copyright file for $package"
done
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
echo "PASS: $(cd "$build" && echo kudocard*.deb)"
