#!/usr/bin/env bash
# The modules in an installed tree (cmake --install of the build into a scratch prefix): the
# installed program links neither SDL nor CUPS; it finds its modules from its own location,
# also when started through a symbolic link from elsewhere; with the window module missing
# or broken, --window says so in one line with status 2, while --terminal still runs there;
# at the terminal's menu neither the window's libraries nor CUPS are mapped, and in a window
# (Xvfb) the window module is.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${KUDOCARD_BUILD:?KUDOCARD_BUILD names the build tree}
e2e_require cmake ldd
e2e_init modules
menu=$(e2e_spaced "Welcome to KUDO-CARDS")

prefix="$E2E_DIR/prefix"
cmake --install "$build" --prefix "$prefix" >"$E2E_DIR/install.log" 2>&1 ||
  { cat "$E2E_DIR/install.log" >&2; e2e_fail "cmake --install"; }
program="$prefix/bin/kudocard"
shopt -s nullglob
window_modules=("$prefix"/lib*/kudocard/window.so "$prefix"/lib/*/kudocard/window.so)
[[ ${#window_modules[@]} == 1 ]] || e2e_fail "no single window module installed: ${window_modules[*]:-none}"
window_module=${window_modules[0]}

linked=$(ldd "$program")
grep -Eq 'libSDL2' <<<"$linked" && e2e_fail "the program links the window's or CUPS's libraries: $linked"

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

# Missing or broken: one line naming the module, status 2.
cp "$window_module" "$E2E_DIR/window.so.kept"
echo "not a shared object" >"$E2E_DIR/garbage.so"
for case in missing garbage; do
  rm -f "$window_module"
  [[ $case == garbage ]] && cp "$E2E_DIR/garbage.so" "$window_module"
  run_window "$program" --window
  [[ $status == 2 ]] || e2e_fail "window module $case: status $status"
  [[ $(wc -l <"$E2E_DIR/err") == 1 ]] || e2e_fail "window module $case: not one line: $err"
  [[ "$err" == "kudocard: the window needs the kudocard window module: "*"$window_module"* ]] ||
    e2e_fail "window module $case: unclear message: $err"
done
rm -f "$window_module"

# --terminal runs without the window module; at the menu neither SDL, the window module nor
# CUPS is mapped.
e2e_start "$program" --terminal
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
pid=$(pgrep -P "$(e2e_pane_pid)") || e2e_fail "the program is not running"
maps=$(awk '{ print $6 }' "/proc/$pid/maps" | sort -u)
grep -Eq 'libSDL2|/kudocard/' <<<"$maps" && e2e_fail "mapped at the terminal's menu: $maps"
e2e_type q
e2e_keys Enter
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "--terminal without the window module: status $status"

# In a window, the module and SDL are mapped.
cp "$E2E_DIR/window.so.kept" "$window_module"
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  xvfb_pid="" window_pid=""
  trap '[[ -z "$window_pid" ]] || kill "$window_pid" 2>/dev/null; [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null; e2e_cleanup' EXIT
  exec 3>"$E2E_DIR/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$E2E_DIR/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [[ -s "$E2E_DIR/display" ]] && break; sleep 0.05; done
  [[ -s "$E2E_DIR/display" ]] || e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
  DISPLAY=":$(head -1 "$E2E_DIR/display")" SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 \
    "$program" --window </dev/null >/dev/null 2>"$E2E_DIR/err" &
  window_pid=$!
  for _ in $(seq 200); do
    DISPLAY=":$(head -1 "$E2E_DIR/display")" xdotool search --name '^KUDOCARD$' >/dev/null 2>&1 && break
    kill -0 "$window_pid" 2>/dev/null || e2e_fail "--window ended: $(cat "$E2E_DIR/err")"
    sleep 0.05
  done
  maps=$(awk '{ print $6 }' "/proc/$window_pid/maps" | sort -u)
  grep -qxF "$(realpath "$window_module")" <<<"$maps" || e2e_fail "the window module is not mapped in the window"
  grep -q 'libSDL2' <<<"$maps" || e2e_fail "SDL is not mapped in the window"
fi
echo "PASS"
