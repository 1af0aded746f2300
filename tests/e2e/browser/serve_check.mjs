// Drives a real browser against the real `kudocard --serve`, as serve_browser.test.sh asks:
//
//   node serve_check.mjs chromium|firefox BINARY WORKDIR [all|menu|queue]
//
// Each case starts servers of its own on 127.0.0.1 (port 0: a free port, read from the URL
// the server prints) and checks what a person would see: the canvas read back with toDataURL
// and compared with the screens window_check.py works out from the screens' tables, the texts
// the page shows, what reaches the printer, the server's lines on standard error. Exits 1 on
// the first failure, with what was seen.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { fail, sleep, timeoutMs, until } from "./waits.mjs";

const [browserName, binary, workdir, only = "all"] = process.argv.slice(2);
// The checkers of tests/e2e; the script may run from a copy beside its node_modules.
const e2e = process.env.KUDOCARD_E2E || path.join(path.dirname(new URL(import.meta.url).pathname), "..");
const check = path.join(e2e, "window_check.py");
const pageScript = path.join(e2e, "certificate_page.py");
const python = process.env.PYTHON || "python3";

const servers = [];
let browser = null;
let shots = 0;

// ---- the server -------------------------------------------------------------------------------

async function startServer(...args) { return await startServerAt("127.0.0.1:0", ...args); }

async function startServerAt(address, ...args) {
  // A drain of a second: the stop at SIGTERM comes soon after the tabs are told.
  const child = spawn(binary, ["--serve", address, "--drain-time", "1", ...args], {
    cwd: workdir, stdio: ["ignore", "pipe", "pipe"],
  });
  const server = { child, out: "", err: "", exit: null };
  child.stdout.on("data", (d) => { server.out += d; });
  child.stderr.on("data", (d) => { server.err += d; });
  server.exited = new Promise((resolve) => child.on("exit", (code, signal) => {
    server.exit = { code, signal };
    resolve(server.exit);
  }));
  servers.push(server);
  await until(() => /http:\/\/\S+\n/.test(server.out) || server.exit,
              () => `the server's URL (stderr: ${server.err})`);
  if (server.exit) fail(`the server ended at once: ${JSON.stringify(server.exit)}: ${server.err}`);
  server.url = server.out.match(/http:\/\/\S+/)[0];
  server.origin = new URL(server.url).origin;
  server.started = () => (server.err.match(/ started\n/g) || []).length;
  server.ended = () => (server.err.match(/ ended after /g) || []).length;
  return server;
}

async function stopServer(server) {
  if (server.exit) return server.exit;
  server.child.kill("SIGTERM");
  return await server.exited;
}

// ---- the browser ------------------------------------------------------------------------------

async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(workdir, `${browserName}-profile-`));
  if (browserName === "firefox") {
    return await puppeteer.launch({
      browser: "firefox", executablePath: "/usr/bin/firefox-esr", headless: true, userDataDir,
      protocol: "webDriverBiDi",
    });
  }
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir });
}

// The tab's size. puppeteer sends a screen orientation along with it, which firefox-esr 140
// (Debian 12's own) does not know: there the size alone is set, said once, and checked.
let orientationNoted = false;
async function setSize(page, size) {
  try {
    await page.setViewport(size);
    return;
  } catch (e) {
    if (browserName !== "firefox" || !/unknown command emulation\.setScreenOrientationOverride/.test(e.message)) throw e;
  }
  if (!orientationNoted) {
    console.log(`${await browser.version()} has no screen orientation override: the tab's size is set alone`);
    orientationNoted = true;
  }
  await until(() => page.evaluate((w, h) => innerWidth === w && innerHeight === h, size.width, size.height),
              () => `the tab to be ${size.width} x ${size.height}`);
}

// A tab of the browser's own profile, or of another context (a profile of its own, with no
// cookie of the first's).
async function openTab(url, size = { width: 800, height: 600 }, context = browser) {
  const page = await context.newPage();
  await setSize(page, size);
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  const response = await page.goto(url);
  page.status = response ? response.status() : 0;
  return page;
}

const noticeOf = (page) => page.evaluate(() => {
  const n = document.getElementById("notice");
  return n && n.classList.contains("shown") ? n.innerText : "";
});

// The canvas as toDataURL gives it, as a PPM file for window_check.py.
async function shot(page) {
  const url = await page.evaluate(() => document.getElementById("screen").toDataURL("image/png"));
  const png = path.join(workdir, `shot-${++shots}.png`);
  fs.writeFileSync(png, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
  const ppm = png.replace(/\.png$/, ".ppm");
  execFileSync("convert", [png, "-depth", "8", `ppm:${ppm}`]);
  return ppm;
}

function run(...args) {
  try {
    return { ok: true, out: execFileSync(python, [check, ...args], { encoding: "utf8", stdio: "pipe" }).trim() };
  } catch (e) {
    return { ok: false, out: `${e.stdout}${e.stderr}`.trim() };
  }
}

async function shows(page) { return run("screen", await shot(page)).out; }

async function waitScreen(page, want) {
  let seen = "";
  await until(async () => (seen = await shows(page)) === want, () => `the tab to show ${want} (it shows ${seen})`);
}

// The canvas, sampled to the display's pixels, is the screen worked out from its tables.
async function expectScreen(page, what, ...extra) {
  let result = null;
  await until(async () => (result = run(what, await shot(page), ...extra)).ok,
              () => `the tab's ${what} to be pixel for pixel right:\n${result.out}`);
}

async function key(page, name, modifiers = []) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.keyboard.press(name);
  for (const m of modifiers.reverse()) await page.keyboard.up(m);
}

async function typeLine(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

// A key down as a keyboard layout would send it for a character outside US ASCII.
async function typeCharacter(page, ch, code) {
  if (browserName === "firefox") return await page.keyboard.sendCharacter(ch);
  const session = await page.createCDPSession();
  await session.send("Input.dispatchKeyEvent", { type: "keyDown", key: ch, code, text: ch, unmodifiedText: ch });
  await session.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch, code });
  await session.detach();
}

async function fromIntroToMenu(page) {
  await waitScreen(page, "intro");
  await key(page, " ");
  await waitScreen(page, "menu");
}

function readFile(file) { return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : ""; }

// ---- the cases --------------------------------------------------------------------------------

// The menu pixel for pixel, in two tab sizes; the certificate page of an empty design.
async function caseScreens() {
  const server = await startServer("--printer", path.join(workdir, "screens.txt"));
  const page = await openTab(server.url);
  await fromIntroToMenu(page);
  await expectScreen(page, "menu");
  // The entry's mark blinks: the cell after "? " shows inverted (cyan as magenta), then plain.
  const seen = new Set();
  await until(async () => {
    seen.add(run("cell", await shot(page), "21", "35").out);
    return seen.has("magenta") && seen.has("cyan");
  }, () => `the mark to blink; its cell showed ${[...seen].join(", ")}`, 5000);
  await setSize(page, { width: 1000, height: 480 });
  await expectScreen(page, "menu");
  const size = await page.evaluate(() => [screen.width, screen.height]);
  if (size[0] * 3 !== size[1] * 4) fail(`the canvas is ${size[0]} x ${size[1]}, not 4:3`);
  await setSize(page, { width: 800, height: 600 });
  // Alt-Enter switches the browser's full screen, and is no key for the program.
  if (browserName === "chromium") {
    for (const want of [true, false]) {
      await key(page, "Enter", ["Alt"]);
      await until(() => page.evaluate((w) => (document.fullscreenElement !== null) === w, want),
                  `the full screen ${want ? "on" : "off"}`, 5000);
    }
    await expectScreen(page, "menu");
  }
  if (only === "menu") {
    // The second browser: the menu and one key.
    await key(page, "a");
    await key(page, "Enter");
    await waitScreen(page, "panel");
    await expectScreen(page, "panel");
    return;
  }
  await key(page, "e");
  await key(page, "Enter");
  await waitScreen(page, "page");
  await expectScreen(page, "page");
  await waitScreen(page, "page+prompt");
  await expectScreen(page, "page", "--prompt");
  await key(page, " ");
  await waitScreen(page, "menu");
  if (page.errors.length) fail(`the page reported errors: ${page.errors.join("; ")}`);
  await page.close();
  await stopServer(server);
}

// The typical run: A, B, C, D B, E, F to a file printer, as the terminal run did it.
async function caseTypicalRun() {
  const printed = path.join(workdir, `browser-print-${browserName}.txt`);
  const server = await startServer("--printer", printed);
  const page = await openTab(server.url);
  await fromIntroToMenu(page);
  for (const [choice, text] of [["a", "Jane Doe"], ["b", "Mr Brown"], ["c", "Worlds best speller"], ["d", "b"]]) {
    await typeLine(page, choice);
    await until(async () => !run("menu", await shot(page)).ok, `the panel of ${choice}`);
    await typeLine(page, text);
    await waitScreen(page, "menu");
  }
  await typeLine(page, "e");
  await waitScreen(page, "page+prompt");
  await key(page, " ");
  await waitScreen(page, "menu");
  await typeLine(page, "f");
  const terminal = readFile(path.join(workdir, "terminal-print.txt"));
  if (!terminal) fail("the terminal run printed nothing");
  await until(() => readFile(printed) === terminal,
              () => `the browser's printed page to be the terminal's; it is:\n${readFile(printed)}`);
  // The status line says where the page went.
  const status = () => page.evaluate(() => document.getElementById("status").innerText);
  await until(async () => (await status()) === `Printed to ${printed}`, async () => `the status line after F: ${await status()}`);
  await stopServer(server);
}

// Two tabs of one server: two sessions, two designs.
async function caseTwoTabs() {
  const printed = path.join(workdir, `two-tabs-${browserName}.txt`);
  const server = await startServer("--printer", printed);
  const one = await openTab(server.url);
  const two = await openTab(server.url);
  await fromIntroToMenu(one);
  await fromIntroToMenu(two);
  for (const [page, name] of [[one, "First Tab"], [two, "Second Tab"]]) {
    await typeLine(page, "a");
    await until(async () => (await shows(page)) === "panel", "the recipient panel");
    await typeLine(page, name);
    await waitScreen(page, "menu");
  }
  for (const page of [two, one]) {
    const before = readFile(printed).length;
    await typeLine(page, "f");
    await until(() => readFile(printed).length > before, "the page to be printed");
  }
  const pages = readFile(printed).split("\f").filter((p) => p.length > 0);
  if (pages.length !== 2) fail(`${pages.length} pages printed, not 2`);
  const recipient = (p) => (p.match(/Presented to: ([A-Za-z ]*?)\s*\(\)/) || [])[1];
  if (recipient(pages[0]) !== "Second Tab" || recipient(pages[1]) !== "First Tab")
    fail(`the tabs' designs are mixed: the pages name ${recipient(pages[0])} and ${recipient(pages[1])}`);
  if (server.started() !== 2) fail(`${server.started()} sessions started for two tabs`);

  // A session that dies ends its own tab only: the other goes on.
  // The sessions are the children of the server's one child, the session maker.
  const children = (pid) => execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).trim().split("\n");
  const makers = children(server.child.pid);
  if (makers.length !== 1) fail(`the server has ${makers.length} children, not its session maker alone`);
  const sessions = children(makers[0]);
  if (sessions.length !== 2) fail(`the server has ${sessions.length} session processes, not 2`);
  process.kill(Number(sessions[0]), "SIGKILL");
  await until(() => /ended after [0-9.]+ s: crashed \(signal 9\)\n/.test(server.err), () => `the crash reported: ${server.err}`);
  await until(async () => (await noticeOf(one)) || (await noticeOf(two)), "the dead session's tab told");
  const [gone, alive] = (await noticeOf(one)) ? [one, two] : [two, one];
  if (!/connection to the server was lost/.test(await noticeOf(gone))) fail(`the dead session's tab says: ${await noticeOf(gone)}`);
  if (await noticeOf(alive)) fail("the other tab ended too");
  await typeLine(alive, "e");
  await waitScreen(alive, "page+prompt");
  await stopServer(server);
}

// A WebSocket that the page opens (an origin of the server's own) is told apart from one of
// another origin; the token, among the WebSocket's subprotocols, is needed for a session.
async function caseRefused() {
  const server = await startServer();
  const bare = new URL(server.url);
  bare.hash = "";
  const noToken = await openTab(bare.href);
  if (noToken.status !== 200) fail(`the page without the token: status ${noToken.status}`);
  const said = await until(async () => {
    const t = await noticeOf(noToken);
    return t && /token/.test(t) ? t : null;
  }, "the page without the token to say it needs one");
  if (server.started() !== 0) fail(`a page without the token started a session (it says: ${said})`);
  await noToken.close();

  // A session asked for with a wrong token, from the server's own page: refused.
  const page = await openTab(server.url);
  await fromIntroToMenu(page);
  const token = new URLSearchParams(new URL(server.url).hash.slice(1)).get("token");
  const wsUrl = server.origin.replace("http:", "ws:") + "/ws";
  const attempt = (url, protocols) => page.evaluate(([u, p]) => new Promise((resolve) => {
    const ws = new WebSocket(u, p);
    ws.onopen = () => { resolve("open"); ws.close(); };
    ws.onerror = () => resolve("refused");
  }), [url, protocols]);
  // The tab has the cookie now (caseCookie): a wrong token offered beside it is still refused.
  if ((await attempt(wsUrl, ["kudocard", "kudocard-token.0123456789abcdef0123456789abcdef"])) !== "refused")
    fail("a session started with a wrong token");
  // From a page of the server's own on a device without the cookie: neither without a token nor
  // with one in the address.
  const stranger = await browser.createBrowserContext();
  const cookieless = await openTab(bare.href, undefined, stranger);
  const attemptThere = (url, protocols) => cookieless.evaluate(([u, p]) => new Promise((resolve) => {
    const ws = new WebSocket(u, p);
    ws.onopen = () => { resolve("open"); ws.close(); };
    ws.onerror = () => resolve("refused");
  }), [url, protocols]);
  if ((await attemptThere(wsUrl, ["kudocard"])) !== "refused") fail("a session started without a token");
  if ((await attemptThere(`${wsUrl}?token=${token}`, ["kudocard"])) !== "refused")
    fail("a session started with the token in its address");
  await stranger.close();

  // A page of another origin (another port of this machine) with the right token: refused.
  const other = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<!DOCTYPE html><title>other</title><script>
      const ws = new WebSocket(${JSON.stringify(wsUrl)}, ["kudocard", ${JSON.stringify("kudocard-token." + token)}]);
      ws.onopen = () => { document.title = "open"; };
      ws.onerror = () => { document.title = "refused"; };
    </script>`);
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const foreign = await openTab(`http://127.0.0.1:${other.address().port}/`);
  const title = await until(async () => {
    const t = await foreign.title();
    return t === "other" ? null : t;
  }, "the other origin's page to hear back");
  other.close();
  if (title !== "refused") fail(`a page of another origin got: ${title}`);
  await foreign.close();
  if (server.started() !== 1) fail(`${server.started()} sessions started; only the real tab's should have`);

  // Plain HTTP requests: only GET, only / and /ws, a Host that names this server, a header
  // within its size.
  const { port } = new URL(server.url);
  const raw = (text) => new Promise((resolve) => {
    const socket = net.connect(Number(port), "127.0.0.1", () => socket.write(text));
    let answer = "";
    socket.on("data", (d) => { answer += d; });
    socket.on("close", () => resolve(answer.split("\r\n")[0]));
    socket.on("error", () => resolve(answer.split("\r\n")[0]));
  });
  const host = `127.0.0.1:${port}`;
  const requests = [
    [`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`, "200"],
    [`POST / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 0\r\n\r\n`, "405"],
    [`HEAD / HTTP/1.1\r\nHost: ${host}\r\n\r\n`, "405"],
    [`GET /other HTTP/1.1\r\nHost: ${host}\r\n\r\n`, "404"],
    [`GET / HTTP/1.1\r\nHost: attacker.example:${port}\r\n\r\n`, "421"],
    [`GET / HTTP/1.1\r\n\r\n`, "421"],
    [`GET / HTTP/1.1\r\nHost: localhost:${port}\r\n\r\n`, "200"],
    [`GET /ws HTTP/1.1\r\nHost: ${host}\r\nSec-WebSocket-Protocol: kudocard, kudocard-token.${token}\r\n\r\n`, "426"],
    [`GET / HTTP/1.1\r\nHost: ${host}\r\nX-Filler: ${"x".repeat(9000)}\r\n\r\n`, "431"],
  ];
  for (const [request, want] of requests) {
    const line = await raw(request);
    if (!line.startsWith(`HTTP/1.1 ${want}`)) fail(`${JSON.stringify(request.slice(0, 60))}: answered ${line}, not ${want}`);
  }
  await page.close();
  await stopServer(server);
}

// Eight sessions at once: the ninth tab is told the server is busy, and the log says why; it
// gets a session once a tab has gone.
async function caseBusy() {
  const server = await startServer("--max-sessions", "8");
  const tabs = [];
  for (let i = 0; i < 8; i++) tabs.push(await openTab(server.url));
  for (const tab of tabs) await waitScreen(tab, "intro");
  const ninth = await openTab(server.url);
  const said = await until(() => noticeOf(ninth), "the ninth tab's notice");
  if (!/busy/.test(said)) fail(`the ninth tab says: ${said}`);
  if (server.started() !== 8) fail(`${server.started()} sessions started, not 8`);
  if (!/tab from \S+ refused: sessions 8, max sessions 8: every session is taken\n/.test(server.err))
    fail(`the turned away tab is not in the log: ${server.err}`);
  await tabs[0].close();
  await until(() => server.ended() === 1, "the closed tab's session to end");
  if (!/ended after [0-9.]+ s: the tab was closed/.test(server.err)) fail(`stderr: ${server.err}`);
  await ninth.click("#again");
  await waitScreen(ninth, "intro");
  for (const tab of [...tabs.slice(1), ninth]) await tab.close();
  await stopServer(server);
}

// A session without keys for the idle time is told, then ended; the page offers a new one.
async function caseIdle() {
  const server = await startServer("--idle-time", "3");
  const page = await openTab(server.url);
  await waitScreen(page, "intro");
  const warned = await until(() => noticeOf(page), "the idle notice", 5000);
  if (!/ends in \d+ s/.test(warned)) fail(`the idle notice says: ${warned}`);
  const ended = await until(async () => {
    const n = await noticeOf(page);
    return /ended/.test(n) ? n : null;
  }, "the idle end", 5000);
  if (!/no key for 3 s/.test(ended)) fail(`the idle end says: ${ended}`);
  await until(() => /ended after [0-9.]+ s: no key for 3 s\n/.test(server.err), () => `stderr: ${server.err}`);
  await page.close();
  await stopServer(server);
}

// Q, the break keys, characters the PC lacks, the page offered as a file, and SIGTERM.
async function caseKeysAndEnds() {
  const downloads = fs.mkdtempSync(path.join(workdir, "downloads-"));
  const server = await startServer();
  const page = await openTab(server.url);
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  const received = [];
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketFrameReceived", (e) => received.push(e.response.payloadData));
  await fromIntroToMenu(page);

  // A character outside code page 437 beeps and types nothing; é types.
  await typeCharacter(page, "\u20AC", "KeyE");
  await until(() => received.includes("beep"), "a beep for the euro sign");
  await key(page, "Backspace");

  // Ctrl-C and Ctrl-Break at the menu's entry, which has been waiting since the menu showed:
  // the break report, a key, the end; a new session after.
  for (const breakKey of ["c", "Pause"]) {
    await key(page, breakKey, ["Control"]);
    await sleep(500);
    if (await noticeOf(page)) fail("the session ended before the break report's key");
    // The report empties the key buffer after a short delay, then waits for a key: keys are
    // pressed until one is taken.
    const ended = await until(async () => {
      const said = await noticeOf(page);
      if (said) return said;
      await key(page, " ");
      await sleep(300);
      return null;
    }, "the end after the break report");
    if (!/has ended: the program ended/.test(ended)) fail(`Ctrl-${breakKey}: the end says: ${ended}`);
    await page.click("#again");
    await fromIntroToMenu(page);
  }

  // F with no printer named: the page is offered as a file, a PDF of the printed page named
  // after its recipient.
  await typeLine(page, "a");
  await waitScreen(page, "panel");
  await page.keyboard.type("Jos");
  await typeCharacter(page, "\u00E9", "KeyE");
  await key(page, "Enter");
  await waitScreen(page, "menu");
  await typeLine(page, "f");
  const pdf = path.join(downloads, "Jos\u00E9.pdf");
  await until(() => fs.existsSync(pdf) && !fs.readdirSync(downloads).some((n) => n.endsWith(".crdownload")),
              () => `the page offered as a PDF (the downloads: ${fs.readdirSync(downloads).join(", ")})`);
  const lines = (t) => t.replace(/\f/g, "").split(/\r?\n/).map((l) => l.trimEnd()).join("\n").trimEnd();
  const want = lines(execFileSync(python, [pageScript, "print", "--recipient", "José"], { encoding: "utf8" }));
  const got = lines(execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }));
  if (got !== want) fail(`the PDF offered is not the printed page:\n${got}`);
  const info = execFileSync("pdfinfo", [pdf], { encoding: "utf8" });
  if (!/Title:\s+Award certificate for Jos/.test(info)) fail(`the PDF's title: ${info}`);

  await waitScreen(page, "menu");
  await sleep(300);

  // Q: the farewell, then the end.
  await typeLine(page, "q");
  await until(async () => /the program ended/.test(await noticeOf(page)), "the end after Q");
  await page.click("#again");
  await fromIntroToMenu(page);

  // SIGTERM: every session ends, then the server, killed by the signal like the terminal's run.
  const second = await openTab(server.url);
  await waitScreen(second, "intro");
  const exit = await stopServer(server);
  if (exit.signal !== "SIGTERM") fail(`the server ended with ${JSON.stringify(exit)}, not SIGTERM`);
  for (const tab of [page, second]) {
    const said = await until(async () => { const n = await noticeOf(tab); return /stops in/.test(n) ? "" : n; },
                             "the tab told of the stop");
    if (!/server was stopped/.test(said)) fail(`a tab says: ${said}`);
  }
  if (server.ended() !== server.started()) fail(`sessions started ${server.started()}, ended ${server.ended()}:\n${server.err}`);
  await cdp.detach();
}

// A message over the limit from the page ends its session.
async function caseMessageLimit() {
  const server = await startServer("--message-size", "64", "--header-time", "1");
  // A request header that does not arrive within the header time: the connection is closed.
  const { port } = new URL(server.url);
  const started = Date.now();
  const answer = await new Promise((resolve) => {
    const socket = net.connect(Number(port), "127.0.0.1", () => socket.write("GET / HTTP/1.1\r\nHost: x"));
    let got = "";
    socket.on("data", (d) => { got += d; });
    socket.on("close", () => resolve(got.split("\r\n")[0]));
    socket.on("error", () => resolve(got.split("\r\n")[0]));
  });
  const waited = Date.now() - started;
  if (answer !== "" || waited < 900 || waited > 5000)
    fail(`a slow request header: ${answer} after ${waited} ms`);
  const page = await openTab(server.url);
  await waitScreen(page, "intro");
  await page.evaluate(([url, token]) => {
    const ws = new WebSocket(url, ["kudocard", "kudocard-token." + token]);
    ws.onopen = () => ws.send("k0\tKeyA\t" + "a".repeat(100));
  }, [server.origin.replace("http:", "ws:") + "/ws", new URL(server.url).hash.slice("#token=".length)]);
  await until(() => /ended after [0-9.]+ s: the page sent a message over 64 bytes/.test(server.err),
              () => `the long message's session to end: ${server.err}`);
  await page.close();
  await stopServer(server);
}

// The bare address on a device that opened the printed link gets a session, by the cookie the
// server gave it then (a second tab, an address copied from the bar). The cookie holds no token
// and no script reads it. A device without it (a profile of its own), with a forged one, or
// with one of a token since changed gets the words that say what to open, and no session.
async function caseCookie() {
  const server = await startServer();
  const { port } = new URL(server.url);
  const bare = `${server.origin}/`;
  const token = new URLSearchParams(new URL(server.url).hash.slice(1)).get("token");
  const name = `kudocard-${port}`;
  const first = await openTab(server.url);
  await fromIntroToMenu(first);
  const cookie = (await first.cookies(bare)).find((c) => c.name === name);
  const given = JSON.stringify(cookie);
  if (!cookie) fail(`no cookie ${name} after the token: ${JSON.stringify(await first.cookies(bare))}`);
  if (!cookie.httpOnly || cookie.sameSite !== "Strict" || cookie.path !== "/" || cookie.secure)
    fail(`the cookie over plain HTTP is not HttpOnly, SameSite=Strict, Path=/ and not Secure: ${given}`);
  const hours = (cookie.expires - Date.now() / 1000) / 3600;
  if (!(hours > 11.9 && hours < 12.01)) fail(`the cookie lasts ${hours.toFixed(2)} h, not a school day's 12: ${given}`);
  if (cookie.value.includes(token) || !/^[0-9a-f]{64}$/.test(cookie.value)) fail(`the cookie's value: ${given}`);
  if ((await first.evaluate(() => document.cookie)) !== "") fail("a script of the page reads the cookie");

  // The bare address, in a second tab of the same device: a session that works.
  const second = await openTab(bare);
  await fromIntroToMenu(second);
  await typeLine(second, "a");
  await waitScreen(second, "panel");
  if (server.started() !== 2) fail(`${server.started()} sessions for the link's tab and the bare address's`);
  // and it resumes after a reload, as a tab with the token does.
  await second.reload();
  await until(() => / resumed\n/.test(server.err), () => `the bare address's session taken up after a reload:\n${server.err}`);
  await waitScreen(second, "panel");

  // Without the cookie, with a forged one, with the token itself as the cookie: the words.
  const words = /needs the token: open the whole address that kudocard --serve printed/;
  const stranger = await browser.createBrowserContext();
  const elsewhere = await openTab(bare, undefined, stranger);
  for (const forged of [null, "0123456789abcdef".repeat(4), token]) {
    if (forged) {
      await elsewhere.setCookie({ name, value: forged, url: bare });
      await elsewhere.reload();
    }
    const said = await until(async () => words.test(await noticeOf(elsewhere)) && (await noticeOf(elsewhere)),
                             async () => `the words for a cookie of ${forged}: ${await noticeOf(elsewhere)}`);
    if (server.started() !== 2) fail(`a session started on the bare address with the cookie ${forged} (it says ${said})`);
  }
  await stranger.close();

  // A new token (the server started again on its port with another): the old cookie is refused.
  await first.close();
  await second.close();
  await stopServer(server);
  const renewed = await startServerAt(`127.0.0.1:${port}`);
  const old = await openTab(bare);
  await until(async () => words.test(await noticeOf(old)), async () => `the words for the old token's cookie: ${await noticeOf(old)}`);
  if (renewed.started() !== 0) fail("a cookie of the old token started a session");
  await old.close();
  await stopServer(renewed);
}

// A reload takes the tab's own session up again, the half-typed name with it, in each browser.
async function caseReload() {
  const server = await startServer();
  const page = await openTab(server.url);
  const screenText = () => page.evaluate(() => document.getElementById("screen-text").innerText);
  await fromIntroToMenu(page);
  await typeLine(page, "a");
  await waitScreen(page, "panel");
  await page.keyboard.type("Jane");
  await until(async () => /\? Jane(\n|$)/.test(await screenText()), async () => `the name typed: ${await screenText()}`);
  await page.reload();
  await until(() => / resumed\n/.test(server.err), () => `the session taken up after the reload:\n${server.err}`);
  await waitScreen(page, "panel");
  await page.keyboard.type(" Doe");
  await until(async () => /\? Jane Doe(\n|$)/.test(await screenText()), async () => `the name after the reload: ${await screenText()}`);
  if (server.started() !== 1) fail(`${server.started()} sessions started over a reload:\n${server.err}`);
  await page.close();
  await stopServer(server);
}

// Letters the code page lacks are typed as their folds, one beep each and the words on the
// status line; a letter with no fold is left out, and the status line says so too.
async function caseFolding() {
  const printed = path.join(workdir, `folding-${browserName}.txt`);
  const server = await startServer("--printer", printed);
  const page = await openTab(server.url);
  const status = () => page.evaluate(() => document.getElementById("status").innerText);
  await fromIntroToMenu(page);
  await typeLine(page, "a");
  await waitScreen(page, "panel");
  // As a soft keyboard types them, into the entry the tap on the picture focuses.
  await page.click("#screen");
  for (const [text, said] of [["José Álvarez ", "Á cannot be shown: typed A"],
                              ["Søren ", "ø cannot be shown: typed o"],
                              ["Łukasz", "Ł cannot be shown: typed L"],
                              ["王", "王 cannot be shown: left out"]]) {
    await page.keyboard.type(text);
    await until(async () => (await status()) === said, async () => `the status line after ${text}: ${await status()}`);
  }
  await key(page, "Enter");
  await waitScreen(page, "menu");
  await typeLine(page, "f");
  const recipient = () => (readFile(printed).match(/Presented to: (.*?)\s*\(\)/) || [])[1];
  await until(() => recipient() === "José Alvarez Soren Lukasz", () => `the folded name printed: ${readFile(printed)}`);
  await page.close();
  await stopServer(server);
}

// SIGTERM with a drain time: the status line counts the seconds down, one a second, and at
// the end the notice says the server was stopped.
async function caseDrain() {
  const drain = 4;
  const server = await startServer("--drain-time", String(drain));
  const page = await openTab(server.url);
  await fromIntroToMenu(page);
  const stoppedAt = Date.now();
  server.child.kill("SIGTERM");
  // Each second the status line shows, with when it was first seen.
  const seen = [];
  await until(async () => {
    const [status, notice] = await page.evaluate(() => [document.getElementById("status").innerText,
      document.getElementById("notice").classList.contains("shown") ? document.getElementById("notice").innerText : ""]);
    const left = status.match(/^This server stops in (\d+) s: print now \(F\) what you want to keep\.$/);
    if (left && (seen.length === 0 || seen.at(-1).left !== Number(left[1])))
      seen.push({ left: Number(left[1]), at: (Date.now() - stoppedAt) / 1000 });
    return notice;
  }, () => `the end of the drain told (the status line counted ${JSON.stringify(seen)})`, (drain + 10) * 1000);
  const said = await noticeOf(page);
  if (!/server was stopped/.test(said)) fail(`at the drain's end the tab says: ${said}`);
  const lefts = seen.map((s) => s.left);
  // From the drain time down, a second at a time; under load a second may be missed.
  if (lefts.length < drain - 1 || lefts[0] > drain || lefts.some((l, i) => i > 0 && l >= lefts[i - 1]))
    fail(`the status line did not count the drain down from ${drain} s: ${JSON.stringify(seen)}`);
  console.log(`${browserName}: the drain counted ${seen.map((s) => `${s.left} s at ${s.at.toFixed(1)}`).join(", ")}`);
  const exit = await server.exited;
  if (exit.signal !== "SIGTERM") fail(`the server ended with ${JSON.stringify(exit)}, not SIGTERM`);
  await page.close();
}

// F to a CUPS queue (KUDOCARD_E2E_QUEUE, on the CUPS server of serve_cups.test.sh): the status
// line names the queue and the job. What it says, and the session's number, go to
// WORKDIR/queue-status for the test to hold against the jobs the server lists.
async function casePrintedToQueue() {
  const queue = process.env.KUDOCARD_E2E_QUEUE;
  if (!queue) fail("KUDOCARD_E2E_QUEUE names no queue");
  const server = await startServer("--printer", queue);
  const page = await openTab(server.url);
  const status = () => page.evaluate(() => document.getElementById("status").innerText);
  await fromIntroToMenu(page);
  await typeLine(page, "a");
  await waitScreen(page, "panel");
  await typeLine(page, "Ada Byron");
  await waitScreen(page, "menu");
  await typeLine(page, "f");
  const said = new RegExp(`^Printed to ${queue}, job \\d+$`);
  await until(async () => said.test(await status()), async () => `the status line after F: ${await status()}`);
  const session = server.err.match(/session (\d+) from \S+ started/);
  fs.writeFileSync(path.join(workdir, "queue-status"), `${session ? session[1] : 0}|${await status()}\n`);
  await page.close();
  await stopServer(server);
}

// The second browser's cases: the menu, a reload, folding, the cookie, the drain's countdown
// (which chromium counts through HAProxy in serve_replicas.mjs), the typical run and the idle
// end. (Two tabs and the busy server are the server's own doing, the same for any browser.)
const cases = only === "menu"
  ? [caseScreens, caseReload, caseFolding, caseCookie, caseDrain, caseTypicalRun, caseIdle]
  : only === "queue"
  ? [casePrintedToQueue]
  : [caseScreens, caseReload, caseFolding, caseCookie, caseTypicalRun, caseTwoTabs, caseRefused, caseBusy, caseIdle, caseKeysAndEnds, caseMessageLimit];

// E2E_CASES=caseA,caseB runs those alone, for a quick look while working on one.
const chosen = process.env.E2E_CASES ? cases.filter((c) => process.env.E2E_CASES.split(",").includes(c.name)) : cases;

let status = 0;
try {
  browser = await launch();
  for (const c of chosen) {
    const started = Date.now();
    await c();
    // No session crashed, and the sanitizer build found nothing in any process.
    for (const s of servers)
      if (/crashed \(signal (?!9\))|Sanitizer|runtime error/.test(s.err)) fail(`a server's stderr:\n${s.err}`);
    console.log(`${browserName}: ${c.name} passed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  }
} catch (error) {
  console.error(`FAIL (${browserName}): ${error.expected ? error.message : error.stack}`);
  for (const s of servers) if (s.err) console.error(`---- a server's stderr ----\n${s.err}`);
  status = 1;
} finally {
  for (const s of servers) if (!s.exit) s.child.kill("SIGKILL");
  if (browser) await browser.close().catch(() => {});
}
process.exit(status);
