#!/usr/bin/env bash
# The browser front end on a school's devices, end to end: the real binary with --serve, driven
# in Debian's headless chromium by puppeteer-core (browser/page_check.mjs): a tablet's touch
# screen in both orientations (a tap, a soft keyboard's text and an input method's, the key
# row), a paste, screen readers (axe-core on four screens, the accessibility tree), the
# token out of the address bar with a reload that still works, and a tab frozen, left and come
# back to, closed, and through a network gone silent. Where Debian's firefox-esr is installed,
# every one of these in it too but the freeze, which it has no way to do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=${1:?usage: serve_page.test.sh KUDOCARD-BINARY}
binary=$(realpath "$binary")
e2e_require chromium node npm python3 convert
e2e_init serve_page
unset KUDOCARD_PRINTER
PYTHON=$(python3 -c "import sys; print(sys.executable)")
export PYTHON

modules=$(e2e_browser_modules) || e2e_fail "the browser tests' modules could not be installed"
cp "$here/browser/page_check.mjs" "$modules/"
export KUDOCARD_E2E="$here"
node "$modules/page_check.mjs" "$binary" "$E2E_DIR" || e2e_fail "chromium or firefox-esr"
echo "PASS"
