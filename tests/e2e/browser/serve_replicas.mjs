// Two replicas of `kudocard --serve` behind a real HAProxy running docs/deploy/haproxy.cfg
// (its addresses, ports and paths put in for this run, nothing else), driven in Debian's
// headless chromium, as serve_replicas.test.sh asks:
//
//   node serve_replicas.mjs BINARY WORKDIR TOKEN-FILE HAPROXY-CFG CERTIFICATE-FOLDER
//
// Both replicas read one token file, so HAProxy's one address takes one URL. Replica a takes
// two sessions (--max-sessions 2), b twenty. Each tab is a browser context of its own (its own
// cookies, as a pupil's browser), over TLS. With a full, HAProxy's agent check puts it in
// DRAIN: its tabs' reloads and dropped connections reach their own sessions on a, new tabs go
// to b. A seat freed, a is ready again. SIGTERM to a: its /readyz is 503 at once, HAProxy
// keeps it in DRAIN (not DOWN), its tabs show the notice and still reach their sessions on
// reload and reconnection, a print during the drain reaches the printer, new tabs go to b,
// and at the drain's end its tabs are told the server stopped and it ends by SIGTERM. No tab
// of b notices anything throughout. Exits 1 on the first failure.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { fail, sleep, timeoutMs, until as waitUntil } from "./waits.mjs";

const [binary, workdir, tokenFile, haproxySource, certificates] = process.argv.slice(2);
const drainSeconds = 12;
const processes = [];
let browser = null;

// Polled every 25 ms: the drain's readiness is timed in tens of milliseconds.
const until = (fn, what, ms = timeoutMs) => waitUntil(fn, what, ms, 25);

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function start(name, command, args) {
  const child = spawn(command, args, { cwd: workdir, stdio: ["ignore", "pipe", "pipe"] });
  const p = { name, child, out: "", err: "", exit: null };
  child.stdout.on("data", (d) => { p.out += d; });
  child.stderr.on("data", (d) => { p.err += d; });
  p.exited = new Promise((resolve) => child.on("exit", (code, signal) => {
    p.exit = { code, signal };
    resolve(p.exit);
  }));
  processes.push(p);
  return p;
}

function get(port, pathname) {
  return new Promise((resolve) => {
    const request = http.get({ host: "127.0.0.1", port, path: pathname, timeout: 2000 }, (answer) => {
      answer.resume();
      answer.on("end", () => resolve(answer.statusCode));
    });
    request.on("error", () => resolve(0));
    request.on("timeout", () => request.destroy());
  });
}

// HAProxy's stats socket: a command's answer.
function haproxyCommand(socketPath, command) {
  return new Promise((resolve) => {
    let text = "";
    const c = net.createConnection(socketPath, () => c.write(`${command}\n`));
    c.on("data", (d) => { text += d; });
    c.on("end", () => resolve(text));
    c.on("error", () => resolve(""));
  });
}

// HAProxy's view of a server: "UP", "DOWN", "DRAIN", ... (without the "(agent)" that says who said it)
async function haproxyStatus(socketPath, server) {
  const text = await haproxyCommand(socketPath, "show stat");
  const line = text.split("\n").find((l) => l.startsWith(`kudocard,${server},`));
  return line ? line.split(",")[17].split(" ")[0] : "";
}

async function startReplica(name, maxSessions) {
  const port = await freePort();
  const metricsPort = await freePort();
  const replica = start(name, binary, ["--serve", `127.0.0.1:${port}`, "--token-file", tokenFile,
    "--metrics", `127.0.0.1:${metricsPort}`,
    "--drain-time", String(drainSeconds), "--max-sessions", String(maxSessions),
    "--printer", path.join(workdir, `printed-${name}.txt`)]);
  Object.assign(replica, { port, metricsPort });
  await until(() => /http:\/\/\S+\n/.test(replica.out) || replica.exit, `replica ${name}'s address`);
  if (replica.exit) fail(`replica ${name} ended at once: ${replica.err}`);
  replica.started = () => (replica.err.match(/ started\n/g) || []).length;
  replica.resumed = () => (replica.err.match(/ resumed\n/g) || []).length;
  replica.ended = () => (replica.err.match(/ ended /g) || []).length;
  return replica;
}

// docs/deploy/haproxy.cfg with this run's addresses, ports and paths; each must be found, so
// the file is the one HAProxy runs, changed nowhere else.
function haproxyConfig(a, b, plain, front, stats) {
  let text = fs.readFileSync(haproxySource, "utf8");
  const put = (from, to) => {
    if (!text.includes(from)) fail(`docs/deploy/haproxy.cfg has no "${from}"`);
    text = text.replaceAll(from, to);
  };
  put("server a 127.0.0.1:8081 cookie a agent-port 9461", `server a 127.0.0.1:${a.port} cookie a agent-port ${a.metricsPort}`);
  put("server b 127.0.0.1:8082 cookie b agent-port 9462", `server b 127.0.0.1:${b.port} cookie b agent-port ${b.metricsPort}`);
  put("bind :80\n", `bind 127.0.0.1:${plain}\n`);
  put("bind :443 ", `bind 127.0.0.1:${front} `);
  put("/etc/haproxy/certs/", `${certificates}/`);
  put("/run/haproxy/admin.sock", stats);
  put("log /dev/log local0", "log stderr format raw local0");
  // Giving up root needs root.
  if (process.getuid() !== 0) for (const line of ["chroot /var/lib/haproxy", "user haproxy", "group haproxy"]) put(line, "");
  const file = path.join(workdir, "haproxy.cfg");
  fs.writeFileSync(file, text);
  return file;
}

async function launch() {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--ignore-certificate-errors",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, acceptInsecureCerts: true,
                                  userDataDir: fs.mkdtempSync(path.join(workdir, "chromium-")) });
}

const noticeOf = (page) => page.evaluate(() => {
  const n = document.getElementById("notice");
  return n && n.classList.contains("shown") ? n.innerText : "";
});
const canvasOf = (page) => page.evaluate(() => document.querySelector("canvas").toDataURL());

// A tab of a browser of its own; which replica its session went to.
async function openTab(url, replicas) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 800, height: 600 });
  const before = replicas.map((r) => r.started());
  await page.goto(url);
  const replica = await until(() => replicas.find((r, i) => r.started() > before[i]),
                              "the tab's session on a replica");
  page.replica = replica;
  return page;
}

// Keys change the tab's screen: its session answers. From the introduction a space leads to
// the menu; at the menu a letter is typed and taken back.
async function answers(page) {
  const keys = page.atMenu ? ["x", "Backspace"] : ["Space"];
  for (const key of keys) {
    const before = await canvasOf(page);
    await page.keyboard.press(key);
    await until(async () => (await canvasOf(page)) !== before, `the screen to answer ${key}`, 5000);
  }
  page.atMenu = true;
}

// Each tab's session taken up again on its own replica after fn (a reload, a dropped
// connection), and no session started anywhere for it.
async function backOnTheirOwn(tabs, replicas, what, fn) {
  const started = replicas.map((r) => r.started());
  const resumed = replicas.map((r) => r.resumed());
  await fn();
  for (const r of replicas) {
    const want = tabs.filter((t) => t.replica === r).length;
    const i = replicas.indexOf(r);
    await until(() => r.resumed() - resumed[i] >= want, `${what}: ${want} sessions of replica ${r.name} taken up again`);
    if (r.resumed() - resumed[i] > want) fail(`${what}: a tab was taken up on replica ${r.name}, not its own`);
    if (r.started() !== started[i]) fail(`${what}: a new session started on replica ${r.name}`);
  }
  for (const tab of tabs) await answers(tab);
}

async function run() {
  const a = await startReplica("a", 2);
  const b = await startReplica("b", 20);
  // The token from a file is not on standard output, which may be a journal others read.
  const token = fs.readFileSync(tokenFile, "utf8").trim();
  if ((a.out + b.out).includes(token)) fail(`a replica printed the token:\n${a.out}${b.out}`);
  if (!a.out.includes(tokenFile)) fail(`a replica does not say where the token is:\n${a.out}`);

  const plain = await freePort();
  const front = await freePort();
  const stats = path.join(workdir, "haproxy.sock");
  const config = haproxyConfig(a, b, plain, front, stats);
  const haproxy = start("haproxy", "/usr/sbin/haproxy", ["-db", "-f", config]);
  const status = async () => [await haproxyStatus(stats, "a"), await haproxyStatus(stats, "b")].join(" ");
  await until(async () => haproxy.exit || (await status()) === "UP UP", async () => `both replicas UP in HAProxy (${await status()})`);
  if (haproxy.exit) fail("HAProxy ended at once");
  const url = `https://127.0.0.1:${front}/#token=${token}`;
  browser = await launch();
  const tabsOf = (tabs, r) => tabs.filter((t) => t.replica === r);

  // New tabs until replica a is full; then HAProxy's agent check has it in DRAIN, and it
  // still answers /healthz.
  const tabs = [];
  while (a.started() < 2) {
    if (tabs.length >= 6) fail("six tabs and replica a has not two sessions");
    tabs.push(await openTab(url, [a, b]));
  }
  await until(async () => (await status()) === "DRAIN UP", async () => `replica a, full, in DRAIN (${await status()})`, 5000);
  if (await get(a.port, "/readyz") !== 503 || await get(a.port, "/healthz") !== 200)
    fail("replica a, full: /readyz not 503 or /healthz not 200");
  console.log(`full: ${tabsOf(tabs, a).length} tabs on replica a, ${tabsOf(tabs, b).length} on replica b`);

  // Its tabs' reloads and dropped connections reach their sessions on a; new tabs go to b.
  await backOnTheirOwn(tabs, [a, b], "reloads with replica a full", async () => {
    for (const tab of tabs) await tab.reload();
  });
  await backOnTheirOwn(tabsOf(tabs, a), [a, b], "dropped connections with replica a full", async () => {
    await haproxyCommand(stats, "shutdown sessions server kudocard/a");
  });
  for (let i = 0; i < 2; i++) tabs.push(await openTab(url, [a, b]));
  if (tabs.slice(-2).some((t) => t.replica !== b)) fail("a new tab went to the full replica");
  // Through the TLS proxy the tab's cookie is Secure; the bare address opened beside that tab
  // (the same browser) gets a session by it.
  const bare = `https://127.0.0.1:${front}/`;
  const linked = tabs[tabs.length - 1];
  const cookie = (await linked.cookies(bare)).find((c) => c.name === `kudocard-${front}`);
  if (!cookie || !cookie.secure || !cookie.httpOnly || cookie.sameSite !== "Strict")
    fail(`the tab's cookie through the TLS proxy: ${JSON.stringify(await linked.cookies(bare))}`);
  const startedBefore = b.started();
  const beside = await linked.browserContext().newPage();
  await beside.setViewport({ width: 800, height: 600 });
  await beside.goto(bare);
  await until(() => b.started() > startedBefore, "the bare address's session beside a tab of replica b");
  await answers(beside);
  beside.replica = b;
  tabs.push(beside);

  // A seat freed (Q at the menu ends one of a's sessions): a takes new tabs again.
  const leaving = tabsOf(tabs, a)[0];
  const endedBefore = a.ended();
  await leaving.keyboard.type("q");
  await leaving.keyboard.press("Enter");
  await until(() => a.ended() > endedBefore, "the session ended by Q on replica a");
  tabs.splice(tabs.indexOf(leaving), 1);
  await leaving.browserContext().close();
  await until(async () => (await status()) === "UP UP", async () => `replica a with a seat free UP (${await status()})`, 5000);

  // The drain of replica a: /readyz 503 at once, DRAIN in HAProxy, not DOWN.
  const bLogBefore = b.err.length;
  const stopped = Date.now();
  a.child.kill("SIGTERM");
  await until(async () => (await get(a.port, "/readyz")) === 503, "a's /readyz 503", 2000);
  const readyAfter = Date.now() - stopped;
  console.log(`replica a: /readyz 503 ${readyAfter} ms after SIGTERM`);
  if (readyAfter > 100) fail(`a's /readyz went 503 only after ${readyAfter} ms`);
  await until(async () => (await status()) === "DRAIN UP", async () => `replica a, draining, in DRAIN (${await status()})`, 5000);
  // The drain's seconds count down on the status line.
  const statusOf = (tab) => tab.evaluate(() => document.getElementById("status").innerText);
  for (const tab of tabsOf(tabs, a)) {
    const said = await until(async () => /stops in \d+ s/.test(await statusOf(tab)) && (await statusOf(tab)),
                             "the drain's notice on a tab of replica a");
    const left = Number(said.match(/stops in (\d+) s/)[1]);
    await until(async () => Number(((await statusOf(tab)).match(/stops in (\d+) s/) || [])[1]) < left,
                async () => `the drain's seconds to count down from ${left}: ${await statusOf(tab)}`, 3000);
  }
  await backOnTheirOwn(tabsOf(tabs, a), [a, b], "reloads during the drain", async () => {
    for (const tab of tabsOf(tabs, a)) await tab.reload();
  });
  await backOnTheirOwn(tabsOf(tabs, a), [a, b], "dropped connections during the drain", async () => {
    await haproxyCommand(stats, "shutdown sessions server kudocard/a");
  });
  if ((await status()) !== "DRAIN UP") fail(`HAProxy during the drain: ${await status()}`);
  // A print during the drain gets its page: from the menu, F.
  const printer = path.join(workdir, "printed-a.txt");
  const printing = tabsOf(tabs, a)[0];
  await printing.keyboard.type("f");
  await printing.keyboard.press("Enter");
  await until(() => fs.existsSync(printer) && fs.statSync(printer).size > 0, "the page printed during the drain");
  // New tabs go to replica b.
  for (let i = 0; i < 2; i++) tabs.push(await openTab(url, [a, b]));
  if (tabs.slice(-2).some((t) => t.replica !== b)) fail("a new tab went to the draining replica");
  for (const tab of tabsOf(tabs, b)) if (await noticeOf(tab)) fail(`a tab of replica b says: ${await noticeOf(tab)}`);

  // The drain's end: replica a's tabs are told, it ends by SIGTERM; replica b's go on.
  const exit = await Promise.race([a.exited, sleep((drainSeconds + 10) * 1000).then(() => null)]);
  const took = (Date.now() - stopped) / 1000;
  console.log(`replica a ended by ${exit && exit.signal} ${took.toFixed(1)} s after SIGTERM`);
  if (!exit || exit.signal !== "SIGTERM") fail(`replica a ended with ${JSON.stringify(exit)}`);
  if (took < drainSeconds - 0.5) fail(`replica a ended after ${took} s, before its drain time`);
  for (const tab of tabsOf(tabs, a)) {
    const said = await until(async () => { const n = await noticeOf(tab); return /stops in/.test(n) ? "" : n; },
                             "the end told on a tab of replica a");
    if (!/server was stopped/.test(said)) fail(`a tab of replica a says at the end: ${said}`);
  }
  for (const tab of tabsOf(tabs, b)) {
    if (await noticeOf(tab)) fail(`a tab of replica b says: ${await noticeOf(tab)}`);
    await answers(tab);
  }
  if (/ ended /.test(b.err.slice(bLogBefore)) || b.ended() > 0) fail(`a session of replica b ended:\n${b.err}`);
  if (/token=|[0-9a-f]{32}/.test(a.err + b.err)) fail("the token is in a log");
  // HAProxy's own access log, as the configuration has it (option httplog): the tabs' loads,
  // reloads and WebSockets, resumed ones too, are there, and no line holds the token.
  const logged = haproxy.err.split("\n").filter((l) => /"GET \/ws\?resume=\d+ HTTP/.test(l));
  if (logged.length === 0) fail(`HAProxy's log has no reconnection:\n${haproxy.err}`);
  if (haproxy.err.includes(token)) fail(`the token is in HAProxy's log:\n${haproxy.err}`);
}

let status = 0;
try {
  await run();
  console.log("replicas: passed");
} catch (error) {
  status = 1;
  console.error(`FAIL: ${error.expected ? error.message : error.stack}`);
  for (const p of processes) console.error(`---- ${p.name}'s stderr ----\n${p.err}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const p of processes) if (!p.exit) p.child.kill("SIGKILL");
}
process.exit(status);
