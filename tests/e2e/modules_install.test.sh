#!/usr/bin/env bash
# The modules in an installed tree (cmake --install of the build into a scratch prefix): the
# installed program links neither SDL, CUPS nor the page writers' libraries; it finds its
# modules from its own location, also when started through a symbolic link from elsewhere;
# with the window module missing or broken, --window says so in one line with status 2,
# while --terminal still runs there.
# At the terminal's menu no module nor its libraries are mapped, nor after a print to a text
# file; the first print to CUPS or to a PDF loads its module (or says it is missing); in a
# window (Xvfb) the window module is mapped.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${KUDOCARD_BUILD:?KUDOCARD_BUILD names the build tree}
e2e_require cmake ldd readelf nm
e2e_init modules
menu=$(e2e_spaced "Welcome to KUDO-CARDS")

prefix="$E2E_DIR/prefix"
cmake --install "$build" --prefix "$prefix" >"$E2E_DIR/install.log" 2>&1 ||
  { cat "$E2E_DIR/install.log" >&2; e2e_fail "cmake --install"; }
program="$prefix/bin/kudocard"
shopt -s nullglob
modules=("$prefix"/lib*/kudocard "$prefix"/lib/*/kudocard)
[[ ${#modules[@]} == 1 ]] || e2e_fail "no single module directory installed: ${modules[*]:-none}"
window_module=${modules[0]}/window.so cups_module=${modules[0]}/cups.so
pages_module=${modules[0]}/pages.so web_module=${modules[0]}/web.so
for module in "$window_module" "$cups_module" "$pages_module" "$web_module"; do
  [[ -f "$module" ]] || e2e_fail "not installed: $module (there: $(ls "${modules[0]}"))"
  cp "$module" "$E2E_DIR/$(basename "$module").kept"
done
# The libraries only the modules need.
module_libraries='libSDL2|libcups|libharfbuzz|libfontconfig|libpng|libpaper'

linked=$(ldd "$program")
grep -Eq "$module_libraries" <<<"$linked" && e2e_fail "the program links a module's libraries: $linked"
# Nor libm: the program calls nothing from it, and mapped at the start it costs a third of
# a megabyte (the sanitizers' runtime brings it anyway).
grep -q 'NEEDED.*\[libm\.so' <<<"$(readelf -d "$program")" && e2e_fail "the program needs libm: $linked"
# The server and the session are the web module's: none of Asio's code is in the program.
grep -q 'boost::asio' <<<"$(nm -C "$program")" && e2e_fail "the program holds Asio's code"

# run_window ARG...: runs the installed program with no display; sets status and err.
run_window() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$@" </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  err=$(cat "$E2E_DIR/err")
  [[ ! -s "$E2E_DIR/out" ]] || e2e_fail "$*: something on stdout: $(cat "$E2E_DIR/out")"
}

# The module is found, from the program's own file: without a display it is the module that
# answers. Through a symbolic link in another directory, and from another working directory.
mkdir -p "$E2E_DIR/elsewhere/bin"
ln -s "$program" "$E2E_DIR/elsewhere/bin/kudocard"
for start in "$program" "$E2E_DIR/elsewhere/bin/kudocard"; do
  (cd / && run_window "$start" --window
   [[ $status == 2 && "$err" == "kudocard: cannot open a window: no display"* ]] ||
     e2e_fail "$start with the module: status $status, $err")
done

# Missing or broken (not a shared object, or another module): one line naming the module,
# status 2.
echo "not a shared object" >"$E2E_DIR/garbage.so"
for case in missing garbage cups; do
  rm -f "$window_module"
  [[ $case == garbage ]] && cp "$E2E_DIR/garbage.so" "$window_module"
  [[ $case == cups ]] && cp "$cups_module" "$window_module"
  run_window "$program" --window
  [[ $status == 2 ]] || e2e_fail "window module $case: status $status"
  [[ $(wc -l <"$E2E_DIR/err") == 1 ]] || e2e_fail "window module $case: not one line: $err"
  [[ "$err" == "kudocard: the window needs the kudocard window module: "*"$window_module"* ]] ||
    e2e_fail "window module $case: unclear message: $err"
done
rm -f "$window_module"
for case in missing garbage; do
  rm -f "$web_module"
  [[ $case == garbage ]] && cp "$E2E_DIR/garbage.so" "$web_module"
  run_window "$program" --serve 127.0.0.1:0
  [[ $status == 2 && $(wc -l <"$E2E_DIR/err") == 1 &&
     "$err" == "kudocard: serving needs the kudocard web module: "*"$web_module"* ]] ||
    e2e_fail "web module $case: status $status, $err"
done
rm -f "$web_module"

# mapped: the program's mapped files, one a line.
mapped() { awk '{ print $6 }' "/proc/$(pgrep -P "$(e2e_pane_pid)")/maps" | sort -u; }
# at_menu ARG...: the installed program in the terminal, at its menu.
at_menu() {
  e2e_start "$@"
  e2e_wait_for "Press any key"
  e2e_keys Space
  e2e_wait_for "$menu"
}
quit() {
  e2e_type q
  e2e_keys Enter
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "$1: status $status"
}
print_notice() {
  e2e_type f
  e2e_keys Enter
  e2e_wait_for "$1 - press a key"
  e2e_keys Space
  e2e_wait_for "$menu"
}

# --terminal runs without any module: a text file destination needs none. Neither a module
# nor their libraries are mapped at the menu, nor after the print.
rm -f "$cups_module" "$pages_module"
at_menu "$program" --terminal --printer "$E2E_DIR/page.txt"
grep -Eq "$module_libraries|/kudocard/" <<<"$(mapped)" && e2e_fail "mapped at the terminal's menu: $(mapped)"
e2e_type f
e2e_keys Enter
e2e_wait_until [ -s "$E2E_DIR/page.txt" ] || true
grep -q "Presented to:" "$E2E_DIR/page.txt" || e2e_fail "nothing printed to the file"
e2e_wait_for "$menu"
grep -Eq "$module_libraries|/kudocard/" <<<"$(mapped)" && e2e_fail "mapped after a print to a file: $(mapped)"
quit "--terminal without the modules"

# To CUPS: a server on a port nobody listens on, so that the module's own notice tells that
# it ran; without the module, the notice says it is missing.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
at_menu env CUPS_SERVER="127.0.0.1:$port" "$program" --terminal --printer kudotest
print_notice "Not printed: CUPS needs the kudocard CUPS module"
cp "$E2E_DIR/cups.so.kept" "$cups_module"
# Typing F at the menu loads the module while the Enter is still to come.
cups_module_mapped() { grep -qxF "$(realpath "$cups_module")" <<<"$(mapped)"; }
cups_module_mapped && e2e_fail "the CUPS module is mapped before F is typed"
e2e_type f
e2e_wait_until cups_module_mapped || e2e_fail "typing F did not load the CUPS module"
e2e_keys Enter
e2e_wait_for "Not printed: CUPS at 127.0.0.1:$port refused the connection - press a key"
e2e_keys Space
e2e_wait_for "$menu"
maps=$(mapped)
grep -qxF "$(realpath "$cups_module")" <<<"$maps" || e2e_fail "the CUPS module is not mapped after a print"
grep -q 'libcups' <<<"$maps" || e2e_fail "libcups is not mapped after a print"
grep -Eq 'libSDL2|/window.so|/pages.so' <<<"$maps" && e2e_fail "another module is mapped: $maps"
quit "printing to CUPS"

# To a PDF: the pages module, said to be missing, then loaded and the file written.
at_menu "$program" --terminal --printer "$E2E_DIR/page.pdf"
print_notice "Not printed: a PDF needs the kudocard pages module"
[[ ! -e "$E2E_DIR/page.pdf" ]] || e2e_fail "a PDF written without the pages module"
cp "$E2E_DIR/pages.so.kept" "$pages_module"
e2e_type f
e2e_keys Enter
e2e_wait_until [ -s "$E2E_DIR/page.pdf" ] || true
[[ $(head -c 5 "$E2E_DIR/page.pdf" 2>/dev/null) == "%PDF-" ]] || e2e_fail "no PDF written"
e2e_wait_for "$menu"
maps=$(mapped)
grep -qxF "$(realpath "$pages_module")" <<<"$maps" || e2e_fail "the pages module is not mapped after a PDF"
grep -q 'libharfbuzz-subset' <<<"$maps" || e2e_fail "HarfBuzz's subsetter is not mapped after a PDF"
quit "printing to a PDF"

# In a window, the module and SDL are mapped.
cp "$E2E_DIR/window.so.kept" "$window_module"
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  window_pid=""
  trap '[[ -z "$window_pid" ]] || kill "$window_pid" 2>/dev/null; e2e_cleanup' EXIT
  e2e_start_xvfb 800x600x24
  # The server answers a client before the program is started.
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.05
  done
  ASAN_OPTIONS=detect_leaks=0 "$program" --window </dev/null >/dev/null 2>"$E2E_DIR/err" &
  window_pid=$!
  for _ in $(seq 200); do
    xdotool search --name '^KUDOCARD$' >/dev/null 2>&1 && break
    kill -0 "$window_pid" 2>/dev/null || e2e_fail "--window ended: $(cat "$E2E_DIR/err")"
    sleep 0.05
  done
  maps=$(awk '{ print $6 }' "/proc/$window_pid/maps" | sort -u)
  grep -qxF "$(realpath "$window_module")" <<<"$maps" || e2e_fail "the window module is not mapped in the window"
  grep -q 'libSDL2' <<<"$maps" || e2e_fail "SDL is not mapped in the window"
fi
echo "PASS"
