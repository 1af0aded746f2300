#!/usr/bin/env bash
# The Debian packages: a fresh Release build of the source tree packed with `cpack -G DEB`
# into three, the program with CUPS printing and serving, the window and the page writers,
# unpacked into a scratch root with dpkg -x. Each one's control data names the package and
# the libraries it needs, and none of another's; lintian finds no error and no warning on
# any of them; each has its changelog and machine-readable copyright file, stripped
# binaries with their build ids and no maintainer scripts; the program alone runs
# (--version) and says its window needs the window's package, which brings it and a
# command that opens it; the manual pages read with man -l; the desktop entry and its
# AppStream description validate. A second build of the same commit, from a copy of the
# tree in another directory with its build directory inside it, a while later and with
# another umask, makes the same three files byte for byte.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

source_dir=${KUDOCARD_SOURCE:?KUDOCARD_SOURCE names the source tree}
e2e_require cmake cpack dpkg-deb dpkg-shlibdeps man lintian appstreamcli desktop-file-validate readelf git
/usr/bin/python3 -c "import debian.copyright" 2>/dev/null || e2e_skip "python3-debian is not installed"
e2e_init package

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# build_packages SOURCE BUILD: a Release build of SOURCE in BUILD, packed there.
build_packages() {
  local source=$1 build=$2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUDOCARD_TESTS=OFF \
    -DKUDOCARD_BENCH=OFF -DKUDOCARD_SANITIZE=OFF -DKUDOCARD_WERROR=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; fail "configure $build"; }
  cmake --build "$build" -j"$(nproc)" >"$build.build.log" 2>&1 ||
    { tail -30 "$build.build.log" >&2; fail "build $build"; }
  (cd "$build" && cpack -G DEB) >"$build.cpack.log" 2>&1 ||
    { cat "$build.cpack.log" >&2; fail "cpack $build"; }
  # What the build and the packing said besides their progress: no compiler warning, no
  # packing tool's warning.
  if grep -i "warning" "$build.build.log" "$build.cpack.log" >&2; then fail "warnings in $build"; fi
}
build="$E2E_DIR/build"
build_packages "$source_dir" "$build"
shopt -s nullglob
# package  | what its Depends must name           | what they must not name (another package's)
packages='
kudocard        | libncursesw6 libcups2 libc6                                          | libsdl2 libharfbuzz libpng16 fonts-dejavu libmd0 icc-profiles-free
kudocard-window | libsdl2                                                              | libharfbuzz libcups2
kudocard-pages  | libharfbuzz-subset0 libharfbuzz0b libfontconfig1 zlib1g libpng16 fonts-dejavu-core libmd0 icc-profiles-free | libsdl2 libcups2 libcairo2
'
while IFS='|' read -r name wanted unwanted; do
  name=$(xargs <<<"$name")
  [[ -n "$name" ]] || continue
  debs=("$build/${name}"_*.deb)
  [[ ${#debs[@]} == 1 ]] || fail "expected one ${name}_*.deb, found: ${debs[*]:-none}"
  control=$(dpkg-deb --field "${debs[0]}")
  grep -qx "Package: $name" <<<"$control" || fail "package name: $control"
  # A name and an address, as Debian's policy has it.
  grep -Eqx "Maintainer: The KUDOCARD contributors <[^@ <>]+@[^@ <>]+>" <<<"$control" ||
    fail "$name: maintainer: $control"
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
for module in cups web; do
  [[ -f "$root/usr/lib/kudocard/$module.so" ]] || fail "no usr/lib/kudocard/$module.so in the kudocard package"
done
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

# lintian as Debian 12 has it: no error and no warning on any package (information tags,
# such as the hardening flags Debian's own build adds, may stay).
for deb in "$build"/*.deb; do
  findings=$(lintian --no-cfg "$deb" 2>&1) ||
    fail "lintian $(basename "$deb") failed: $findings"
  if grep -E '^[EW]: ' <<<"$findings" >&2; then fail "lintian on $(basename "$deb")"; fi
done

# Debian's documentation of each package: a changelog of the version packed, the copyright
# file in the machine-readable format naming the program's licence and what it embeds.
packed_version=$(dpkg-deb --field "$build"/kudocard_*.deb Version)
for package in kudocard kudocard-window kudocard-pages; do
  doc="$root/usr/share/doc/$package"
  changelog=$(gzip -dc "$doc/changelog.gz") || fail "no changelog.gz for $package"
  [[ $(head -1 <<<"$changelog") == "kudocard ($packed_version) "* ]] ||
    fail "$package: the changelog's latest entry is not of $packed_version: $(head -1 <<<"$changelog")"
  copyright="$doc/copyright"
  [[ $(head -1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "$package: the copyright file is not in the machine-readable format"
  for licence in Expat "GPL-3+ with GCC-Runtime-Library-3.1 exception" BSL-1.0; do
    grep -qx "License: $licence" "$copyright" || fail "$package: the copyright file lacks the $licence text"
  done
  # Parsed strictly as copyright-format 1.0 (Debian's own parser): every licence that the
  # whole or a Files paragraph names has its text.
  parsed=$(/usr/bin/python3 - "$copyright" <<'PYTHON' 2>&1
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)
texts = {p.license.synopsis for p in copyright.all_paragraphs() if p.license and p.license.text}
named = set(copyright.header.license.synopsis.split(" and "))
named |= {p.license.synopsis for p in copyright.all_files_paragraphs()}
missing = sorted(named - texts)
print("licences without their text: " + ", ".join(missing) if missing else "ok")
PYTHON
  ) || fail "$package: the copyright file does not parse: $parsed"
  [[ $parsed == ok ]] || fail "$package: $parsed"
done

# The binaries are stripped of their symbols and the compiler's notes, with their build ids
# kept; no package runs a maintainer script (there is no public library for ldconfig).
for binary in "$root"/usr/bin/kudocard "$root"/usr/lib/kudocard/*.so; do
  sections=$(readelf -S -W "$binary")
  grep -q "\.note\.gnu\.build-id" <<<"$sections" || fail "$binary: no build id"
  if grep -Eq " \.(symtab|comment|debug_info) " <<<"$sections"; then fail "$binary: not stripped"; fi
done
for deb in "$build"/*.deb; do
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums)?$' || true)
  [[ -z "$scripts" ]] || fail "$(basename "$deb") has maintainer scripts: $scripts"
done

# The window's command, which the desktop entry runs, is the program with --window.
launched=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kudocard-window" </dev/null 2>&1 >/dev/null || true)
[[ $launched == "kudocard: cannot open a window: no display"* ]] || fail "kudocard-window: $launched"
page=$(MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/man1/kudocard-window.1.gz" 2>&1) ||
  fail "man -l kudocard-window.1.gz failed: $page"
grep -q "kudocard-window - make and print an award certificate" <<<"$page" || fail "kudocard-window(1): $page"

# The desktop entry is named by the AppStream id, which its metainfo file launches.
metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
[[ ${#metainfos[@]} == 1 ]] || fail "expected one AppStream metainfo file, found: ${metainfos[*]:-none}"
metainfo=${metainfos[0]}
id=$(basename "$metainfo" .metainfo.xml)
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
for element in "<description>" "<metadata_license>" "<project_license>" "<categories>" "<content_rating"; do
  grep -q "$element" "$metainfo" || fail "the metainfo has no $element"
done
validation=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) || fail "appstreamcli validate: $validation"
if grep -E '^[EW]: ' <<<"$validation" >&2; then fail "appstreamcli validate: warnings"; fi

desktop="$root/usr/share/applications/$id.desktop"
[[ -f "$desktop" ]] || fail "no desktop entry $id.desktop"
grep -qx "Exec=kudocard-window" "$desktop" || fail "the desktop entry does not open the window"
grep -qx "Terminal=false" "$desktop" || fail "the desktop entry asks for a terminal"
desktop-file-validate "$desktop" || fail "desktop-file-validate"

# Every member of the archives has the time of the source's commit.
if epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  stamp=$(date -u -d "@$epoch" '+%b %e %H:%M %Y')
  members=$(ar tv "$build"/kudocard_*.deb)
  if grep -vF "$stamp" <<<"$members" >&2; then fail "archive members not dated $stamp"; fi
  files=$(dpkg-deb --fsys-tarfile "$build"/kudocard_*.deb | tar -tv --full-time)
  if grep -vF "$(date -u -d "@$epoch" '+%F %T')" <<<"$files" >&2; then fail "files not dated at the commit"; fi
fi

# The same commit built again: the tree copied to another directory (the same history, as a
# second clone would have it), its build directory inside it this time, a while later, with
# another umask.
second="$E2E_DIR/second/kudocard"
mkdir -p "$second"
if git_dir=$(git -C "$source_dir" rev-parse --absolute-git-dir 2>/dev/null); then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      [[ -e "$source_dir/$file" ]] && printf '%s\0' "$file"
    done | (cd "$source_dir" && xargs -0 cp --parents -t "$second")
  echo "gitdir: $git_dir" >"$second/.git"
else
  tar -C "$source_dir" --exclude='./build*' -c . | tar -C "$second" -x
fi
sleep 1
(umask 002 && build_packages "$second" "$second/build")
for deb in "$build"/*.deb; do
  cmp "$deb" "$second/build/$(basename "$deb")" || fail "$(basename "$deb") differs between two builds"
done
echo "PASS: $(cd "$build" && echo kudocard*.deb), lintian and appstreamcli clean, built twice the same"
