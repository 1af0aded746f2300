// Drives Debian's chromium against the real `kudocard --serve` on what a school's devices do,
// as serve_page.test.sh asks:
//
//   node page_check.mjs BINARY WORKDIR
//
// A tablet (touch emulation, both orientations): a tap brings the soft keyboard's entry up,
// text comes through CDP Input.insertText and IME composition, the key row drives the menu and
// an entry, the picture fills the room left, 4:3 and crisp. A paste. Screen readers: axe-core on
// four screens, the accessibility tree through CDP. The token out of the address bar, and a
// reload that still gets the page. What a tablet does to a tab (frozen, left and come back
// to, closed, a network gone silent), side by side. In Debian's firefox-esr too, where
// installed (puppeteer over WebDriver BiDi, made a touch screen by its preferences): every case
// but the freeze, beside the long waits; where BiDi lacks what a case uses from CDP (text as a
// soft keyboard gives it, an input method, the accessibility tree, the WebSocket's frames),
// the case says what stands in for it. Exits 1 on the first failure, with what was seen.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { createRequire } from "node:module";
import puppeteer from "puppeteer-core";
import { fail, sleep, timeoutMs, until } from "./waits.mjs";

const [binary, workdir] = process.argv.slice(2);
const e2e = process.env.KUDOCARD_E2E || path.join(path.dirname(new URL(import.meta.url).pathname), "..");
const check = path.join(e2e, "window_check.py");
const python = process.env.PYTHON || "python3";
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const servers = [];
let browser = null;
let shots = 0;

async function startServer(...args) {
  // A drain of a second: a session still waiting for its tab does not hold the stop up.
  const child = spawn(binary, ["--serve", "127.0.0.1:0", "--drain-time", "1", ...args], { cwd: workdir, stdio: ["ignore", "pipe", "pipe"] });
  const server = { child, out: "", err: "", exit: null };
  child.stdout.on("data", (d) => { server.out += d; });
  child.stderr.on("data", (d) => { server.err += d; });
  server.exited = new Promise((resolve) => child.on("exit", (code, signal) => {
    server.exit = { code, signal };
    resolve(server.exit);
  }));
  servers.push(server);
  await until(() => /http:\/\/\S+\n/.test(server.out) || server.exit, () => `the server's URL (stderr: ${server.err})`);
  if (server.exit) fail(`the server ended at once: ${JSON.stringify(server.exit)}: ${server.err}`);
  server.url = server.out.match(/http:\/\/\S+/)[0];
  return server;
}

async function stopServer(server) {
  if (server.exit) return server.exit;
  server.child.kill("SIGTERM");
  return await server.exited;
}

// A tab of chromium, or of the browser given (firefox-esr, for the cases both run); prepare,
// if given, is done to the tab before it loads the page.
async function openTab(url, viewport = { width: 800, height: 600 }, from = browser, prepare = null) {
  const page = await from.newPage();
  try {
    await page.setViewport(viewport);
  } catch (e) {
    // puppeteer sends a screen orientation with the size, which firefox-esr 140 does not know:
    // there the size is set alone.
    if (!/unknown command emulation\.setScreenOrientationOverride/.test(e.message)) throw e;
    await until(() => page.evaluate((w, h) => innerWidth === w && innerHeight === h, viewport.width, viewport.height),
                () => `the tab to be ${viewport.width} x ${viewport.height}`);
  }
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  if (prepare) await prepare(page);
  const response = await page.goto(url);
  page.status = response ? response.status() : 0;
  return page;
}

async function shot(page) {
  const url = await page.evaluate(() => document.getElementById("screen").toDataURL("image/png"));
  const png = path.join(workdir, `page-shot-${++shots}.png`);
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

async function expectScreen(page, what) {
  let result = null;
  await until(async () => (result = run(what, await shot(page))).ok, () => `the tab's ${what} to be pixel for pixel right:\n${result.out}`);
}

// The screen's text as the page keeps it for assistive technology.
const screenText = (page) => page.evaluate(() => document.getElementById("screen-text").innerText);
async function waitText(page, pattern) {
  let seen = "";
  await until(async () => pattern.test(seen = await screenText(page)), () => `the screen's text to match ${pattern}:\n${seen}`);
}

// A key of the key row, tapped.
async function tapKey(page, code) {
  const button = await page.$(`#keys button[data-code="${code}"]`);
  if (!button) fail(`no ${code} in the key row`);
  await button.tap();
}

function readFile(file) { return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : ""; }

// Text as a soft keyboard gives it, into the focused entry: chromium's Input.insertText over
// CDP. WebDriver BiDi has no such command; puppeteer types a character there with
// execCommand's insertText, which is how firefox-esr gets it.
async function softText(page, cdp, text) {
  if (cdp) return await cdp.send("Input.insertText", { text });
  for (const ch of text) await page.keyboard.sendCharacter(ch);
}

// What the page's WebSockets receive, in both browsers: the tab's WebSocket, before the page
// loads, made to keep a copy of each message in window.received. (chromium's CDP sees the
// frames; firefox-esr's WebDriver BiDi does not.)
async function keepReceived(page) {
  await page.evaluateOnNewDocument(() => {
    window.received = [];
    window.opened = [];
    const Base = window.WebSocket;
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        window.opened.push(String(args[0]));
        this.addEventListener("message", (e) => window.received.push(String(e.data)));
      }
    };
  });
}
const receivedBy = (page) => page.evaluate(() => window.received);

const recipientOf = (printed) => (printed.split("\f").filter((p) => p).pop() || "").match(/Presented to: (.*?)\s*\(\)/)?.[1];

// ---- the cases --------------------------------------------------------------------------------

// A tablet in portrait and in landscape: the page's own touch behaviour, no desktop keyboard.
// (firefox-esr: no input method to compose with over WebDriver BiDi; there é comes as a soft
// keyboard's text.)
async function caseTablet(from = browser, name = "chromium") {
  for (const [width, height] of [[768, 1024], [1024, 768]]) {
    const printed = path.join(workdir, `tablet-${name}-${width}.txt`);
    const server = await startServer("--printer", printed);
    const page = await openTab(server.url, { width, height, deviceScaleFactor: 2, isMobile: true, hasTouch: true }, from);
    const cdp = name === "chromium" ? await page.createCDPSession() : null;
    await waitScreen(page, "intro");

    // The key row shows on a touch screen, sized for fingers, and the picture keeps 4:3 in
    // the room above it, drawn at the device's own pixels.
    const layout = await page.evaluate(() => {
      const row = document.getElementById("keys").getBoundingClientRect();
      const canvas = document.getElementById("screen");
      const box = canvas.getBoundingClientRect();
      const sizes = [...document.querySelectorAll("#keys button")].map((b) => b.getBoundingClientRect());
      const status = document.getElementById("status").getBoundingClientRect();
      return { coarse: matchMedia("(pointer: coarse)").matches, rowTop: row.top, rowHeight: row.height,
               statusTop: status.top, statusBottom: status.bottom,
               box: [box.left, box.top, box.width, box.height], pixels: [canvas.width, canvas.height],
               ratio: devicePixelRatio, smallest: Math.min(...sizes.map((s) => Math.min(s.width, s.height))),
               innerWidth, innerHeight };
    });
    const where = `${name}, ${width} x ${height}: ${JSON.stringify(layout)}`;
    if (!layout.coarse) fail(`not a touch screen to the page: ${where}`);
    if (layout.rowHeight < 44 || layout.smallest < 44) fail(`the key row is not sized for fingers: ${where}`);
    const [, top, w, h] = layout.box;
    // The status line sits between the picture and the key row.
    if (top + h > layout.statusTop + 0.5 || layout.statusBottom > layout.rowTop + 0.5)
      fail(`the picture runs under the status line or the key row: ${where}`);
    if (Math.abs(w * 3 - h * 4) > 4) fail(`the picture is not 4:3: ${where}`);
    const fillsWidth = Math.abs(w - layout.innerWidth) <= 1, fillsHeight = Math.abs(h - layout.statusTop) <= 1;
    if (!fillsWidth && !fillsHeight) fail(`the picture does not fill the room left: ${where}`);
    if (Math.abs(layout.pixels[0] - w * layout.ratio) > 1) fail(`the picture is not drawn at the device's pixels: ${where}`);

    // The key row's Enter starts, as any key does.
    await tapKey(page, "Enter");
    await waitScreen(page, "menu");
    await expectScreen(page, "menu");

    // A tap on the picture brings the soft keyboard up: its entry has the focus.
    await page.touchscreen.tap(Math.round(w / 2), Math.round(top + h / 2));
    await until(() => page.evaluate(() => document.activeElement && document.activeElement.id === "entry"), "the entry to take the focus");

    // A soft keyboard's keydowns name no key ("Unidentified"): they type nothing.
    await page.evaluate(() => {
      const entry = document.getElementById("entry");
      entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Unidentified", code: "", keyCode: 229, bubbles: true }));
    });
    await softText(page, cdp, "a");
    await tapKey(page, "Enter");
    await waitScreen(page, "panel");

    // Text as a soft keyboard sends it, the key row's keys to edit it, and an accent composed by
    // an input method: "Js", Home, Right, Ins, "o", End, then "é" composed -> "José". Esc empties
    // the entry first.
    await softText(page, cdp, "xyz");
    await waitText(page, /\? xyz/);
    await tapKey(page, "Escape");
    await waitText(page, /\?[ ]*(\n|$)/);
    await softText(page, cdp, "Js");
    await tapKey(page, "Home");
    await tapKey(page, "ArrowRight");
    await tapKey(page, "Insert");
    await softText(page, cdp, "o");
    await tapKey(page, "End");
    if (cdp) {
      await cdp.send("Input.imeSetComposition", { text: "e", selectionStart: 1, selectionEnd: 1 });
      await cdp.send("Input.imeSetComposition", { text: "\u00E9", selectionStart: 1, selectionEnd: 1 });
    }
    await softText(page, cdp, "\u00E9");
    await waitText(page, /\? José/);
    await tapKey(page, "Enter");
    await waitScreen(page, "menu");

    // The arrows: at the menu's entry Up and Down beep and leave it as it was.
    await tapKey(page, "ArrowUp");
    await softText(page, cdp, "f");
    await tapKey(page, "Enter");
    await until(() => recipientOf(readFile(printed)) === "José", () => `${name}: the page printed for José: ${readFile(printed)}`);
    if (page.errors.length) fail(`${name}: the page reported errors: ${page.errors.join("; ")}`);
    if (cdp) await cdp.detach();
    await page.close();
    await stopServer(server);
  }
}

// The clipboard's paste, as the browser hands it to the page: chromium, an event with the
// clipboard's data; firefox-esr (whose ClipboardEvent takes no data from a script), a real
// paste, Ctrl-V, of the text put on its clipboard.
async function paste(page, name, text) {
  if (name === "firefox") {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.keyboard.down("Control");
    await page.keyboard.press("v");
    await page.keyboard.up("Control");
    return;
  }
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData("text/plain", t);
    document.getElementById("entry").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// A paste types its first line, and only the characters the code page has.
async function casePaste(from = browser, name = "chromium") {
  const printed = path.join(workdir, `paste-${name}.txt`);
  const server = await startServer("--printer", printed);
  const page = await openTab(server.url, undefined, from, keepReceived);
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitScreen(page, "panel");
  await paste(page, name, "Zoë Ångström\nsecond line");
  await waitText(page, /\? Zoë Ångström(\n|$)/);
  // The euro sign and the arrow are not in the code page: one beep for both, the rest types.
  await paste(page, name, " \u20ACx\u2192");
  await waitText(page, /\? Zoë Ångström x(\n|$)/);
  await sleep(300);
  const beeps = (await receivedBy(page)).filter((m) => m === "beep").length;
  if (beeps !== 1) fail(`${name}: ${beeps} beeps for a paste of two characters the code page lacks`);
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Enter");
  await waitScreen(page, "menu");
  await page.keyboard.type("f");
  await page.keyboard.press("Enter");
  await until(() => recipientOf(readFile(printed)) === "Zoë Ångström", () => `${name}: the page printed for Zoë Ångström: ${readFile(printed)}`);
  await page.close();
  await stopServer(server);

  // A paste longer than the session takes in one message is cut to fit, and the session goes on.
  const small = await startServer("--message-size", "64");
  const tab = await openTab(small.url, undefined, from);
  await waitScreen(tab, "intro");
  await tab.keyboard.press(" ");
  await waitScreen(tab, "menu");
  await tab.keyboard.type("a");
  await tab.keyboard.press("Enter");
  await waitScreen(tab, "panel");
  const ys = async () => ((await screenText(tab)).match(/y/g) || []).length;
  const before = await ys();
  await paste(tab, name, "y".repeat(100));
  await until(async () => (await ys()) === before + 63,
              async () => `${name}: 63 characters of the paste typed: ${await screenText(tab)}\n${small.err}`);
  if (/ ended after /.test(small.err)) fail(`${name}: the long paste ended its session: ${small.err}`);
  await tab.close();
  await stopServer(small);
}

async function axeViolations(page) {
  await page.evaluate(axeSource);
  return await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } });
    return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
  });
}

// What the page gives assistive technology. chromium: its accessibility tree, over CDP.
// firefox-esr's WebDriver BiDi has no tree to give, only the nodes its own accessibility engine
// finds by role and name (browsingContext.locateNodes): there the focused text box is found by
// its name, and its description, its value and the words read out are the DOM's (the text of
// the elements aria-describedby names, the entry's value, every text and label not hidden from
// assistive technology).
async function accessibility(page, name) {
  if (name === "chromium") {
    const cdp = await page.createCDPSession();
    const text = (v) => (v && v.value !== undefined ? String(v.value) : "");
    const tree = async () => (await cdp.send("Accessibility.getFullAXTree")).nodes;
    return {
      focusedBox: async () => {
        const box = (await tree()).find((n) => text(n.role) === "textbox" &&
                                               (n.properties || []).some((p) => p.name === "focused" && p.value.value));
        return box ? { name: text(box.name), description: text(box.description), value: text(box.value) } : null;
      },
      spoken: async () => (await tree()).map((n) => `${text(n.name)}\n${text(n.description)}\n${text(n.value)}`).join("\n"),
      images: async () => (await tree()).filter((n) => text(n.role) === "image").map((n) => text(n.name)),
      detach: () => cdp.detach(),
    };
  }
  const named = async (selector) => Promise.all((await page.$$(`::-p-aria(${selector})`)).map(async (node) => {
    const seen = await node.evaluate((e) => ({
      focused: e === document.activeElement, label: e.getAttribute("aria-label") || "",
      description: (e.getAttribute("aria-describedby") || "").split(/\s+/).filter((id) => id)
        .map((id) => document.getElementById(id)?.textContent || "").join(" "),
      value: typeof e.value === "string" ? e.value : "",
    }));
    await node.dispose();
    return seen;
  }));
  return {
    focusedBox: async (want) => {
      const box = (await named(`[name=${JSON.stringify(want)}][role="textbox"]`)).find((b) => b.focused);
      if (box) return { name: want, description: box.description, value: box.value };
      const entry = await page.evaluate(() => document.activeElement && document.activeElement.getAttribute("aria-label"));
      return { name: `no focused text box named so; the focused element's label: ${entry}` };
    },
    spoken: () => page.evaluate(() => {
      const out = [];
      const walk = (node) => {
        if (node.nodeType === Node.TEXT_NODE) return out.push(node.textContent);
        if (node.nodeType !== Node.ELEMENT_NODE || ["SCRIPT", "STYLE", "TEMPLATE"].includes(node.tagName)) return;
        const style = getComputedStyle(node);
        if (node.getAttribute("aria-hidden") === "true" || style.display === "none" || style.visibility === "hidden") return;
        for (const a of ["aria-label", "alt", "title"]) if (node.hasAttribute(a)) out.push(node.getAttribute(a));
        if (typeof node.value === "string") out.push(node.value);
        for (const c of node.childNodes) walk(c);
      };
      walk(document.body);
      return out.join("\n");
    }),
    // Firefox's engine calls the ARIA role img "image", as chromium's tree does.
    images: async () => (await named(`[role="image"]`)).map((i) => i.label),
    detach: async () => {},
  };
}

// Screen readers: the page meets WCAG 2.1 AA as axe-core checks it on every screen; the
// focused entry is named by its field's purpose, described by the panel's instructions, and
// holds the typed text alone; the preview reads as one sentence with no art, and the title
// says it too.
async function caseScreenReaders(from = browser, browserName = "chromium") {
  const server = await startServer();
  const page = await openTab(server.url, undefined, from);
  const ax = await accessibility(page, browserName);
  const expectBox = async (where, name, help, value) => {
    let seen = null;
    await until(async () => {
      seen = await ax.focusedBox(name);
      return seen && seen.name === name && help.test(seen.description) && seen.value === value;
    }, () => `${browserName}, ${where}: the focused text box to be "${name}" (${help}) holding "${value}"; it is ${JSON.stringify(seen)}`);
  };
  const expectAxeClean = async (where) => {
    await sleep(200);
    const violations = await axeViolations(page);
    if (violations.length) fail(`${browserName}: axe-core on ${where}:\n${violations.join("\n")}`);
  };
  await waitScreen(page, "intro");
  await expectAxeClean("the introduction");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  await page.click("#screen");
  await expectAxeClean("the menu");
  await expectBox("the menu", "Choice", /Recipient/, "");
  const all = await ax.spoken();
  for (const choice of ["Recipient", "Presenter", "Reason", "Border", "Preview", "Print"])
    if (!all.includes(choice)) fail(`${browserName}: the menu's choice ${choice} is not in the accessibility tree`);
  const images = await ax.images();
  const title = await page.title();
  if (!/KUDO/.test(title) || title === "KUDOCARD") fail(`the title says nothing of the screen: ${title}`);

  const panels = [
    ["a", "Recipient's name", /Type in the name of person\s+who is to be awarded/, "Zoë Núñez"],
    ["b", "Presenter's name", /who is awarding/, "Ms Gray"],
    ["c", "Reason", /reason for the\s+presentation/, "BEST READER"],
    ["d", "Border", /select a border/, "a"],
  ];
  for (const [choice, name, help, value] of panels) {
    await page.keyboard.type(choice);
    await page.keyboard.press("Enter");
    await waitText(page, help);
    await expectAxeClean(`the panel of ${choice}`);
    await page.keyboard.type(value);
    await expectBox(`the panel of ${choice}`, name, help, value);
    await page.keyboard.press("Enter");
    await waitScreen(page, "menu");
  }
  const lang = await page.evaluate(() => document.documentElement.lang);
  if (lang !== "en") fail(`the page's language: ${lang}`);
  const live = await page.evaluate(() => document.getElementById("screen-text").getAttribute("aria-live"));
  if (live !== "polite") fail(`the screen's text is announced ${live}`);
  if (!images.some((i) => /screen/.test(i)))
    fail(`${browserName}: the canvas is not an image of the screen in the accessibility tree (images: ${JSON.stringify(images)})`);

  // The preview, in words.
  await page.keyboard.type("e");
  await page.keyboard.press("Enter");
  await waitScreen(page, "page");
  await expectAxeClean("the preview");
  const want = "Certificate for Zoë Núñez, for BEST READER, presented by Ms Gray, border A";
  await waitText(page, new RegExp(`^${want}$`));
  const spoken = await ax.spoken();
  if (/##|\(\)\s*\(\)/.test(spoken)) fail(`${browserName}: the preview's art reaches assistive technology:\n${spoken}`);
  if (!spoken.includes(want)) fail(`${browserName}: the preview's words are not in the accessibility tree:\n${spoken}`);
  if ((await page.title()) !== `KUDOCARD: ${want}`) fail(`${browserName}: the preview's title: ${await page.title()}`);
  await ax.detach();
  await page.close();
  await stopServer(server);
}

// The token leaves the address bar and the history; a reload still gets the page and a session.
// No request the tab makes, the WebSocket's included, has the token in its address. (chromium:
// the requests and the history from CDP; firefox-esr: the requests from WebDriver BiDi's
// network events, the WebSockets the page opened, and the history's length, since BiDi gives
// no entry's address.)
async function caseToken(from = browser, name = "chromium") {
  const server = await startServer();
  const token = new URLSearchParams(new URL(server.url).hash.slice(1)).get("token");
  const page = await from.newPage();
  await page.setViewport({ width: 800, height: 600 });
  const cdp = name === "chromium" ? await page.createCDPSession() : null;
  const addresses = [];
  if (cdp) {
    await cdp.send("Network.enable");
    cdp.on("Network.requestWillBeSent", (e) => addresses.push(e.request.url));
    cdp.on("Network.webSocketCreated", (e) => addresses.push(e.url));
  } else {
    // BiDi's address of a request keeps its fragment, which never leaves the browser.
    page.on("request", (r) => addresses.push(r.url().replace(/#.*/, "")));
    await keepReceived(page);
  }
  const sockets = async () => (cdp ? addresses.filter((a) => a.startsWith("ws:")) : await page.evaluate(() => window.opened));
  await page.goto(server.url);
  await waitScreen(page, "intro");
  if (page.url().includes("token")) fail(`${name}: the address bar still shows the token: ${page.url()}`);
  if (cdp) {
    const history = await cdp.send("Page.getNavigationHistory");
    const leaked = history.entries.filter((e) => e.url.includes("token"));
    if (leaked.length) fail(`the history holds the token: ${leaked.map((e) => e.url).join(", ")}`);
  } else {
    // The page's address replaced, not pushed: the history has the blank tab and the page.
    const entries = await page.evaluate(() => history.length);
    if (entries > 2) fail(`${name}: ${entries} entries in the tab's history after one load`);
  }
  const before = (await sockets()).slice();
  await page.reload();
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  const opened = cdp ? await sockets() : [...before, ...(await sockets())];
  if (opened.length < 2) fail(`${name}: the tab opened ${opened.length} WebSockets over a load and a reload`);
  const carried = [...addresses, ...opened].filter((a) => a.includes(token));
  if (carried.length) fail(`${name}: requests with the token in their address: ${carried.join(", ")}`);
  if (!addresses.some((a) => a.startsWith(server.url.replace(/#.*/, ""))))
    fail(`${name}: the page's own load is not among the requests seen: ${addresses.join(", ")}`);
  if (cdp) await cdp.detach();
  await page.close();
  await stopServer(server);
}

// A TCP relay between the browser and the server, so that a test can cut the connection at
// the server's side (every relayed socket destroyed) and hold new ones off for a while.
async function startRelay(server) {
  const target = new URL(server.url);
  const relay = { sockets: new Set(), holding: false };
  relay.server = net.createServer((client) => {
    if (relay.holding) return client.destroy();
    const upstream = net.connect(Number(target.port), target.hostname);
    relay.sockets.add(client);
    relay.sockets.add(upstream);
    client.pipe(upstream);
    upstream.pipe(client);
    const gone = () => { client.destroy(); upstream.destroy(); relay.sockets.delete(client); relay.sockets.delete(upstream); };
    client.on("error", gone); upstream.on("error", gone); client.on("close", gone); upstream.on("close", gone);
  });
  await new Promise((resolve) => relay.server.listen(0, "127.0.0.1", resolve));
  relay.url = `http://127.0.0.1:${relay.server.address().port}/${target.hash}`;
  relay.cut = () => { for (const socket of [...relay.sockets]) socket.destroy(); };
  relay.close = () => { relay.cut(); relay.server.close(); };
  return relay;
}

const children = (pid) => {
  try { return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).trim().split("\n").filter((l) => l); } catch (e) { return []; }
};
// The session processes: the children of the server's one child, the session maker.
const sessionsOf = (server) => children(server.child.pid).flatMap((maker) => children(maker));
const startedOf = (server) => (server.err.match(/ started\n/g) || []).length;
const noticeOf = (page) => page.evaluate(() => {
  const n = document.getElementById("notice");
  return n && n.classList.contains("shown") ? n.innerText : "";
});

// A recipient typed halfway, for a session to come back with.
async function halfTyped(page) {
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitScreen(page, "panel");
  await page.keyboard.type("Jane");
  await waitText(page, /\? Jane(\n|$)/);
}

// The same session after a cut: its screen whole again, the field as typed, the typing going on.
async function sameSessionBack(page, server, what, resumes) {
  const resumed = () => (server.err.match(/ resumed\n/g) || []).length;
  await until(() => resumed() === resumes, () => `${what}: the session taken up ${resumes} times (${resumed()}):\n${server.err}`);
  await waitScreen(page, "panel");
  await waitText(page, /\? Jane/);
  if (startedOf(server) !== 1) fail(`${what}: ${startedOf(server)} sessions started, not the one`);
  if (await noticeOf(page)) fail(`${what}: the tab still says: ${await noticeOf(page)}`);
}

// Sessions that survive a dropped connection, a reload and a second tab, and end past the
// grace time.
async function caseResume(from = browser, name = "chromium") {
  const printed = path.join(workdir, `resume-${name}.txt`);
  const server = await startServer("--printer", printed);
  const relay = await startRelay(server);
  const page = await openTab(relay.url, undefined, from);
  await halfTyped(page);

  // The network gone for 10 s, as the browser emulates it (CDP's network conditions, BiDi's):
  // the tab says it reconnects, and gets the session back.
  await page.setOfflineMode(true);
  const away = await until(() => noticeOf(page), `${name}: the tab to tell the network is gone`);
  if (!/reconnecting/.test(away)) fail(`${name}: the offline tab says: ${away}`);
  await sleep(10000);
  await page.setOfflineMode(false);
  await sameSessionBack(page, server, "offline for 10 s", 1);

  // The server's side of the connection closed while the relay holds new ones off for 2 s.
  relay.holding = true;
  relay.cut();
  const said = await until(() => noticeOf(page), "the tab to tell of the lost connection");
  if (!/reconnecting/.test(said)) fail(`the cut tab says: ${said}`);
  await sleep(2000);
  relay.holding = false;
  await sameSessionBack(page, server, "the server's side closed", 2);

  // A reload: the same session.
  await page.reload();
  await sameSessionBack(page, server, "a reload", 3);
  await page.keyboard.type(" Doe");
  await waitText(page, /\? Jane Doe/);

  // A second tab with the secret copied takes the session over; the first is told.
  const stored = await page.evaluate(() => JSON.stringify(Object.entries(sessionStorage)));
  const second = await from.newPage();
  await second.setViewport({ width: 800, height: 600 });
  await second.evaluateOnNewDocument((entries) => {
    for (const [k, v] of JSON.parse(entries)) sessionStorage.setItem(k, v);
  }, stored);
  await second.goto(relay.url.replace(/\?.*/, ""));
  await sameSessionBack(second, server, "the second tab", 4);
  const told = await until(() => noticeOf(page), "the first tab told of the takeover");
  if (!/taken over/.test(told)) fail(`the first tab says: ${told}`);
  if (sessionsOf(server).length !== 1) fail(`${sessionsOf(server).length} session processes for one session taken over`);
  await second.keyboard.press("Enter");
  await waitScreen(second, "menu");
  await second.keyboard.type("f");
  await second.keyboard.press("Enter");
  const recipient = () => (readFile(printed).match(/Presented to: (.*?)\s*\(\)/) || [])[1];
  await until(() => recipient() === "Jane Doe", () => `the page printed for Jane Doe: ${readFile(printed)}`);
  await page.close();
  await second.close();
  relay.close();
  await stopServer(server);

  // Past the grace time: told the session ended, its process gone, a new session offered.
  const short = await startServer("--resume-time", "3");
  const shortRelay = await startRelay(short);
  const tab = await openTab(shortRelay.url, undefined, from);
  await halfTyped(tab);
  if (sessionsOf(short).length !== 1) fail(`${sessionsOf(short).length} session processes, not 1`);
  shortRelay.holding = true;
  shortRelay.cut();
  await sleep(4500);
  await until(() => sessionsOf(short).length === 0, "the session's process to end after its grace time");
  shortRelay.holding = false;
  const ended = await until(async () => {
    const n = await noticeOf(tab);
    return /ended/.test(n) ? n : null;
  }, "the tab to be told the session ended");
  if (!(await tab.evaluate(() => !document.getElementById("again").hidden))) fail(`no new session offered: ${ended}`);
  await tab.click("#again");
  await waitScreen(tab, "intro");
  if (startedOf(short) !== 2) fail(`${startedOf(short)} sessions started, not a new one after the end`);
  await tab.close();
  shortRelay.close();
  await stopServer(short);
}

// The idle time does not run while the tab is away: a session cut off for longer than its idle
// time is still there when its tab is back, and goes on.
async function caseIdleWhileAway(from = browser) {
  const server = await startServer("--idle-time", "6", "--resume-time", "30");
  const relay = await startRelay(server);
  const page = await openTab(relay.url, undefined, from);
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  const cutAt = Date.now();
  relay.holding = true;
  relay.cut();
  await sleep(6500);
  relay.holding = false;
  await until(() => / resumed\n/.test(server.err), () => `the session taken up again:\n${server.err}`);
  const away = (Date.now() - cutAt) / 1000;
  await sleep(1500);
  if (/ ended after /.test(server.err)) fail(`the session ended after ${away.toFixed(1)} s away:\n${server.err}`);
  await waitScreen(page, "menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitScreen(page, "panel");
  await page.close();
  relay.close();
  await stopServer(server);
}

// A relay that stands in for a network gone silent, as Wi-Fi does: while `silent`, every byte
// either way is dropped, no close gets through, and a new connection waits unanswered; once
// it speaks again, the waiting connections go through and those closed meanwhile close.
async function startSilentRelay(server) {
  const target = new URL(server.url);
  const relay = { silent: false, pairs: new Set(), waiting: new Set() };
  const join = (client) => {
    const upstream = net.connect(Number(target.port), target.hostname);
    const pair = { client, upstream, closed: false };
    relay.pairs.add(pair);
    client.on("data", (d) => { if (!relay.silent) upstream.write(d); });
    upstream.on("data", (d) => { if (!relay.silent) client.write(d); });
    const gone = () => {
      if (relay.silent) { pair.closed = true; return; }
      client.destroy(); upstream.destroy(); relay.pairs.delete(pair);
    };
    for (const s of [client, upstream]) { s.on("error", gone); s.on("close", gone); }
  };
  relay.server = net.createServer((client) => {
    if (!relay.silent) return join(client);
    relay.waiting.add(client);
    client.on("error", () => relay.waiting.delete(client));
    client.on("close", () => relay.waiting.delete(client));
  });
  await new Promise((resolve) => relay.server.listen(0, "127.0.0.1", resolve));
  relay.url = `http://127.0.0.1:${relay.server.address().port}/${target.hash}`;
  relay.speak = () => {
    relay.silent = false;
    for (const pair of [...relay.pairs])
      if (pair.closed) { pair.client.destroy(); pair.upstream.destroy(); relay.pairs.delete(pair); }
    for (const client of [...relay.waiting]) { relay.waiting.delete(client); join(client); }
  };
  relay.close = () => {
    for (const pair of relay.pairs) { pair.client.destroy(); pair.upstream.destroy(); }
    for (const client of relay.waiting) client.destroy();
    relay.server.close();
  };
  return relay;
}

// A network silent for 75 s: the tab says it is reconnecting within 10 s, the session hears
// the silence from the heartbeat, and the keys typed meanwhile are taken once, in order.
async function caseSilentDrop(from = browser, name = "chromium") {
  const printed = path.join(workdir, `silent-drop-${name}.txt`);
  const server = await startServer("--printer", printed);
  const relay = await startSilentRelay(server);
  const page = await openTab(relay.url, undefined, from);
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitScreen(page, "panel");
  await page.keyboard.type("Mar");
  await waitText(page, /\? Mar(\n|$)/);
  relay.silent = true;
  const silentAt = Date.now();
  await page.keyboard.type("ie");
  const said = await until(() => noticeOf(page), `${name}: the reconnecting notice`, 10000);
  if (!/reconnecting/.test(said)) fail(`${name}: the tab in the silence says: ${said}`);
  console.log(`${name}: the silence noticed after ${((Date.now() - silentAt) / 1000).toFixed(1)} s`);
  // The session's own side of the heartbeat: silent for 10 s, the tab is waited for.
  await until(() => /waiting: the tab stopped answering\n/.test(server.err),
              () => `${name}: the session to hear the silence: ${server.err}`, 30000);
  console.log(`${name}: the session heard the silence after ${((Date.now() - silentAt) / 1000).toFixed(1)} s`);
  await sleep(75000 - (Date.now() - silentAt));
  relay.speak();
  await page.keyboard.type(" Curie");
  await waitText(page, /\? Marie Curie(\n|$)/);
  await until(async () => !(await noticeOf(page)), async () => `the notice to go: ${await noticeOf(page)}`);
  await page.keyboard.press("Enter");
  await waitScreen(page, "menu");
  await page.keyboard.type("f");
  await page.keyboard.press("Enter");
  await until(() => recipientOf(readFile(printed)) === "Marie Curie", () => `${name}: the page printed for Marie Curie: ${readFile(printed)}`);
  if (startedOf(server) !== 1) fail(`${name}: ${startedOf(server)} sessions started, not the one`);
  await page.close();
  relay.close();
  await stopServer(server);
}

// A tab come back to its session: its screen whole with the half-typed name, typing on.
async function backAgain(page, what) {
  await waitScreen(page, "panel");
  await waitText(page, /\? Jane(\n|$)/);
  await page.keyboard.type(" Doe");
  await waitText(page, /\? Jane Doe(\n|$)/);
  if (await noticeOf(page)) fail(`${what}: the tab says: ${await noticeOf(page)}`);
}

function noSessionLost(server, what) {
  if (startedOf(server) !== 1) fail(`${what}: ${startedOf(server)} sessions started for one tab:\n${server.err}`);
  if (/ ended after /.test(server.err)) fail(`${what}: the session ended:\n${server.err}`);
}

// What a sleeping tablet does to a tab: frozen for 60 s, it gets its own session back with the
// half-typed name. (Chromium's lifecycle state alone: firefox-esr's remote protocols have no
// way to freeze a page.)
async function caseFreeze() {
  const server = await startServer();
  const frozen = await openTab(server.url);
  await halfTyped(frozen);
  const cdp = await frozen.createCDPSession();
  await cdp.send("Page.setWebLifecycleState", { state: "frozen" });
  await sleep(60000);
  await cdp.send("Page.setWebLifecycleState", { state: "active" });
  await backAgain(frozen, "frozen for 60 s");
  noSessionLost(server, "frozen for 60 s");
  await cdp.detach();
  await frozen.close();
  await stopServer(server);
}

// A tab left for another page and come back to after 10 s (the back-forward cache) gets its
// own session back with the half-typed name; a tab closed for good ends its session within
// 10 s.
async function caseBackForward(from = browser, name = "chromium") {
  const server = await startServer();
  const elsewhere = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!DOCTYPE html><title>elsewhere</title><p>another page</p>");
  });
  await new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
  const left = await openTab(server.url, undefined, from);
  await halfTyped(left);
  await left.goto(`http://127.0.0.1:${elsewhere.address().port}/`);
  await sleep(10000);
  await left.goBack();
  const what = `${name}: back after 10 s elsewhere`;
  await backAgain(left, what);
  noSessionLost(server, what);
  // Closed for good: its session ends within 10 s.
  const closedAt = Date.now();
  await left.close();
  await until(() => / ended after [0-9.]+ s: the tab was closed\n/.test(server.err),
              () => `${name}: the closed tab's session to end: ${server.err}`, 10000);
  console.log(`${name}: a closed tab's session ended ${((Date.now() - closedAt) / 1000).toFixed(1)} s after`);
  elsewhere.close();
  await stopServer(server);
}

// The picture on whole device pixels: in a tablet's sizes and ratios, every pixel of the
// canvas as the screen shows it (a screenshot at the device's pixels) is one of the 16 colours.
async function caseCrisp(from = browser, name = "chromium") {
  const server = await startServer();
  for (const [width, height, ratio] of [[1180, 820, 2], [820, 1180, 2], [1024, 768, 1.5]]) {
    const page = await openTab(server.url, { width, height, deviceScaleFactor: ratio, isMobile: true, hasTouch: true }, from);
    await waitScreen(page, "intro");
    await tapKey(page, "Enter");
    await waitScreen(page, "menu");
    await sleep(300);
    const { box, shades } = await page.evaluate(() => {
      const r = document.getElementById("screen").getBoundingClientRect();
      return { box: { x: r.left, y: r.top, width: r.width, height: r.height }, shades: SHADES };
    });
    const png = path.join(workdir, `crisp-${name}-${width}x${height}.png`);
    await page.screenshot({ path: png, clip: box });
    const ppm = execFileSync("convert", [png, "-depth", "8", "ppm:-"], { maxBuffer: 64 << 20 });
    const header = ppm.toString("latin1", 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
    if (!header) fail(`${png}: no picture`);
    const known = new Set(shades.map(([r, g, b]) => (r << 16) | (g << 8) | b));
    const strange = new Map();
    for (let at = header[0].length; at + 2 < ppm.length; at += 3) {
      const colour = (ppm[at] << 16) | (ppm[at + 1] << 8) | ppm[at + 2];
      if (!known.has(colour)) strange.set(colour, (strange.get(colour) || 0) + 1);
    }
    const where = `${name}, ${width} x ${height} at ratio ${ratio} (canvas at ${JSON.stringify(box)}, ${header[1]} x ${header[2]} pixels)`;
    if (strange.size) {
      const some = [...strange].slice(0, 5).map(([c, n]) => `#${c.toString(16).padStart(6, "0")} x ${n}`);
      fail(`${where}: pixels of no PC colour, ${[...strange.values()].reduce((a, b) => a + b)} of them: ${some.join(", ")}`);
    }
    console.log(`${where}: every pixel one of the 16 colours`);
    await page.close();
  }
  await stopServer(server);
}

// Break on the key row, set apart from the others, takes a second tap: a tap on it alone, or
// on Enter's edge beside it, never breaks; two taps do.
async function caseBreakKey(from = browser, name = "chromium") {
  const server = await startServer();
  const page = await openTab(server.url, { width: 820, height: 1180, deviceScaleFactor: 2, isMobile: true, hasTouch: true }, from);
  await waitScreen(page, "intro");
  await tapKey(page, "Enter");
  await waitScreen(page, "menu");
  const rects = await page.evaluate(() => [...document.querySelectorAll("#keys button")].map((b) => {
    const r = b.getBoundingClientRect();
    return { code: b.dataset.code, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }));
  const brk = rects.find((r) => r.code === "Pause"), enter = rects.find((r) => r.code === "Enter");
  const gap = Math.min(...rects.filter((r) => r !== brk).map((r) =>
    Math.hypot(Math.max(0, r.left - brk.right, brk.left - r.right), Math.max(0, r.top - brk.bottom, brk.top - r.bottom))));
  console.log(`${name}: Break is ${gap.toFixed(1)} px from the nearest key's edge`);
  const status = () => page.evaluate(() => document.getElementById("status").innerText);
  // Enter's edge nearest Break, then Break once: the menu stays, the status line asks again.
  const nearX = brk.left >= enter.right ? enter.right - 1 : enter.left + 1;
  await page.touchscreen.tap(nearX, (enter.top + enter.bottom) / 2);
  await tapKey(page, "Pause");
  await until(async () => /Tap Break again/.test(await status()), async () => `the status line after one tap on Break: ${await status()}`);
  await until(async () => !(await status()), async () => `the second tap's offer to lapse: ${await status()}`, 5000);
  await sleep(500);
  if ((await shows(page)) !== "menu") fail(`one tap on Break, or on Enter's edge, left the menu: ${await shows(page)}`);
  if (/ ended after /.test(server.err)) fail(`a single tap ended the session:\n${server.err}`);
  // Two taps within the offer's 3 s. On a busy machine a browser's taps can come further
  // apart than that; the late one arms Break again, and the pair is tapped once more.
  for (let pair = 1; ; pair++) {
    await tapKey(page, "Pause");
    const armedAt = Date.now();
    await tapKey(page, "Pause");
    const apart = Date.now() - armedAt;
    if (apart < 2500 || /Break/.test(await screenText(page))) break;
    if (pair === 3) fail(`${name}: two taps on Break came ${apart} ms apart three times`);
    console.log(`${name}: two taps on Break came ${apart} ms apart: tapped again`);
    await until(async () => !(await status()), async () => `the offer to lapse: ${await status()}`, 5000);
  }
  await waitText(page, /Break/);
  await page.close();
  await stopServer(server);
}

// Text that reaches the entry by any path types once, in order: execCommand's insertText, and
// an input event with no beforeinput before it (as some dictation and autofill send).
async function caseAnyPath(from = browser, name = "chromium") {
  const server = await startServer();
  const page = await openTab(server.url, undefined, from);
  await waitScreen(page, "intro");
  await page.keyboard.press(" ");
  await waitScreen(page, "menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitScreen(page, "panel");
  await page.click("#screen");
  await page.evaluate(() => document.execCommand("insertText", false, "Ada"));
  await waitText(page, /\? Ada(\n|$)/);
  const changed = (more) => page.evaluate((m) => {
    const entry = document.getElementById("entry");
    entry.value += m;
    entry.dispatchEvent(new Event("input", { bubbles: true }));
  }, more);
  await changed(" Love");
  await waitText(page, /\? Ada Love(\n|$)/);
  await changed("lace");
  await waitText(page, /\? Ada Lovelace(\n|$)/);
  await sleep(500);
  const row = (await screenText(page)).split("\n").find((r) => r.includes("?"));
  if (!/\? Ada Lovelace$/.test(row.trimEnd())) fail(`${name}: the entry's row after the three paths: ${row}`);
  await page.close();
  await stopServer(server);
}

// firefox-esr, where installed, for the cases that run in both browsers. WebDriver BiDi has no
// touch emulation: Firefox's own preferences make it a touch screen, as a tablet's Firefox is
// (a coarse pointer to the page's media queries, touch events; puppeteer's taps are touches).
let firefox = null;
async function secondBrowser() {
  if (!fs.existsSync("/usr/bin/firefox-esr")) return null;
  if (!firefox) {
    firefox = await puppeteer.launch({ browser: "firefox", executablePath: "/usr/bin/firefox-esr", headless: true,
                                       protocol: "webDriverBiDi",
                                       userDataDir: fs.mkdtempSync(path.join(workdir, "page-firefox-")),
                                       extraPrefsFirefox: { "ui.primaryPointerCapabilities": 1, "ui.allPointerCapabilities": 1,
                                                            "dom.w3c_touch_events.enabled": 1 } });
  }
  return firefox;
}

// The cases of a tablet's day in firefox-esr (the freeze alone has no way there: Firefox's
// remote protocols cannot freeze a page), in two lanes side by side, each a case after
// another: the second's first two mostly wait. E2E_FIREFOX_CASES=caseA,caseB runs those alone.
const firefoxLanes = [[caseTablet, caseCrisp, caseBreakKey, casePaste, caseAnyPath],
                      [caseResume, caseIdleWhileAway, caseScreenReaders, caseToken]];
async function caseFirefoxPage(from) {
  const only = process.env.E2E_FIREFOX_CASES ? process.env.E2E_FIREFOX_CASES.split(",") : null;
  await Promise.all(firefoxLanes.map(async (lane) => {
    for (const c of lane.filter((f) => !only || only.includes(f.name))) {
      const started = Date.now();
      await c(from, "firefox");
      console.log(`firefox: ${c.name} passed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    }
  }));
}

// firefox-esr: the back-forward cache and the silent drop, and beside their waits every case
// it can run.
async function caseFirefox() {
  const from = await secondBrowser();
  if (!from) return console.log("firefox-esr is not installed: its cases are not run");
  await Promise.all([caseBackForward(from, "firefox"), caseSilentDrop(from, "firefox"), caseFirefoxPage(from)]);
}

// The long waits, a silence of 75 s in each browser, a sleep of 60 s and a return after 10 s,
// run side by side, each with a server of its own.
async function caseSleepAndSilence() {
  await Promise.all([caseFreeze(), caseBackForward(), caseSilentDrop(), caseFirefox()]);
}

const allCases = [caseTablet, caseCrisp, caseBreakKey, casePaste, caseAnyPath, caseScreenReaders, caseToken, caseResume,
                  caseIdleWhileAway, caseSleepAndSilence];
// E2E_CASES=caseA,caseB runs those alone, for a quick look while working on one.
const named = [...allCases, caseFreeze, caseBackForward, caseSilentDrop, caseFirefox,
               async function caseFirefoxAlone() { await caseFirefoxPage(await secondBrowser()); }];
const cases = process.env.E2E_CASES ? named.filter((c) => process.env.E2E_CASES.split(",").includes(c.name)) : allCases;

let status = 0;
try {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
                                     userDataDir: fs.mkdtempSync(path.join(workdir, "page-profile-")) });
  for (const c of cases) {
    const started = Date.now();
    await c();
    for (const s of servers)
      if (/crashed \(signal|Sanitizer|runtime error/.test(s.err)) fail(`a server's stderr:\n${s.err}`);
    console.log(`${c.name} passed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  }
} catch (error) {
  console.error(`FAIL: ${error.expected ? error.message : error.stack}`);
  for (const s of servers) if (s.err) console.error(`---- a server's stderr ----\n${s.err}`);
  status = 1;
} finally {
  for (const s of servers) if (!s.exit) s.child.kill("SIGKILL");
  if (browser) await browser.close().catch(() => {});
  if (firefox) await firefox.close().catch(() => {});
}
process.exit(status);
