// Two replicas of `kudocard --serve` behind a real HAProxy, driven in Debian's headless
// chromium, as serve_replicas.test.sh asks:
//
//   node serve_replicas.mjs BINARY WORKDIR TOKEN-FILE
//
// Both replicas read one token file, so HAProxy's one address takes one URL. Twelve tabs, each
// in a browser context of its own (its own cookies, as twelve pupils' browsers), get sessions
// spread over both; a reload (a reconnection) of each stays on its replica, by HAProxy's
// cookie. SIGTERM to one replica: its /readyz is 503 at once, HAProxy sends the next new tabs
// to the other, its tabs show the notice, a print during the drain reaches the printer, and at
// the drain's end its tabs are told the server stopped and it ends by SIGTERM; the other
// replica's tabs notice nothing and go on. Exits 1 on the first failure.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { fail, sleep, timeoutMs, until as waitUntil } from "./waits.mjs";

const [binary, workdir, tokenFile] = process.argv.slice(2);
const drainSeconds = 8;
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

// HAProxy's view of a server, from its stats socket: "UP", "DOWN", ...
function haproxyStatus(socketPath, server) {
  return new Promise((resolve) => {
    let text = "";
    const c = net.createConnection(socketPath, () => c.write("show stat\n"));
    c.on("data", (d) => { text += d; });
    c.on("end", () => {
      const line = text.split("\n").find((l) => l.startsWith(`replicas,${server},`));
      resolve(line ? line.split(",")[17] : "");
    });
    c.on("error", () => resolve(""));
  });
}

async function startReplica(name) {
  const port = await freePort();
  const replica = start(name, binary, ["--serve", `127.0.0.1:${port}`, "--token-file", tokenFile,
    "--drain-time", String(drainSeconds), "--max-sessions", "20",
    "--printer", path.join(workdir, `printed-${name}.txt`)]);
  replica.port = port;
  await until(() => /http:\/\/\S+\n/.test(replica.out) || replica.exit, `replica ${name}'s URL`);
  if (replica.exit) fail(`replica ${name} ended at once: ${replica.err}`);
  replica.url = replica.out.match(/http:\/\/\S+/)[0];
  replica.started = () => (replica.err.match(/ started\n/g) || []).length;
  replica.resumed = () => (replica.err.match(/ resumed\n/g) || []).length;
  return replica;
}

async function launch() {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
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

// A key changes the tab's screen: its session answers.
async function answers(page) {
  const before = await canvasOf(page);
  await page.keyboard.press("Space");
  return await until(async () => (await canvasOf(page)) !== before, "the screen to answer a key", 5000);
}

async function run() {
  const a = await startReplica("a");
  const b = await startReplica("b");
  // The token from a file is not on standard output, which may be a journal others read.
  const token = fs.readFileSync(tokenFile, "utf8").trim();
  if ((a.out + b.out).includes(token)) fail(`a replica printed the token:\n${a.out}${b.out}`);
  if (!a.out.includes(tokenFile)) fail(`a replica does not say where the token is:\n${a.out}`);

  const front = await freePort();
  const stats = path.join(workdir, "haproxy.sock");
  fs.writeFileSync(path.join(workdir, "haproxy.cfg"), `global
  stats socket ${stats} mode 600 level admin
defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout tunnel 1h
frontend rooms
  bind 127.0.0.1:${front}
  default_backend replicas
backend replicas
  balance roundrobin
  option redispatch
  cookie KUDOCARD_REPLICA insert indirect nocache httponly
  option httpchk GET /readyz
  http-check expect status 200
  default-server inter 100ms fall 1 rise 1
  server a 127.0.0.1:${a.port} check cookie a
  server b 127.0.0.1:${b.port} check cookie b
`);
  const haproxy = start("haproxy", "/usr/sbin/haproxy", ["-db", "-f", path.join(workdir, "haproxy.cfg")]);
  await until(async () => (await haproxyStatus(stats, "a")) === "UP" && (await haproxyStatus(stats, "b")) === "UP",
              () => `both replicas UP in HAProxy (${haproxy.err})`);
  const url = `http://127.0.0.1:${front}/#token=${token}`;

  browser = await launch();
  const tabs = [];
  for (let i = 0; i < 12; i++) tabs.push(await openTab(url, [a, b]));
  const on = (r) => tabs.filter((t) => t.replica === r);
  console.log(`12 tabs: ${on(a).length} on replica a, ${on(b).length} on replica b`);
  if (on(a).length === 0 || on(b).length === 0) fail("the tabs are not spread over both replicas");

  // A reconnection (the page loaded again, a new WebSocket) stays on the tab's replica, whose
  // session takes the tab up again.
  for (const tab of tabs) {
    const was = tab.replica;
    const before = [a.resumed(), b.resumed()];
    await tab.reload();
    await until(() => a.resumed() + b.resumed() > before[0] + before[1], "the reloaded tab's session");
    const now = a.resumed() > before[0] ? a : b;
    if (now !== was) fail(`a tab of replica ${was.name} reconnected to replica ${now.name}`);
  }
  for (const tab of tabs) await answers(tab);

  // The drain of replica a.
  const bLogBefore = b.err.length;
  const stopped = Date.now();
  a.child.kill("SIGTERM");
  await until(async () => (await get(a.port, "/readyz")) === 503, "a's /readyz 503", 2000);
  const readyAfter = Date.now() - stopped;
  console.log(`replica a: /readyz 503 ${readyAfter} ms after SIGTERM`);
  if (readyAfter > 100) fail(`a's /readyz went 503 only after ${readyAfter} ms`);
  await until(async () => (await haproxyStatus(stats, "a")) !== "UP", "HAProxy to take replica a out");
  for (const tab of on(a)) {
    const said = await until(() => noticeOf(tab), "the drain's notice on a tab of replica a");
    if (!/stops in \d+ s/.test(said)) fail(`a draining tab says: ${said}`);
  }
  // A print during the drain gets its page: from the menu, F.
  const printer = path.join(workdir, "printed-a.txt");
  const printing = on(a)[0];
  await printing.keyboard.type("f");
  await printing.keyboard.press("Enter");
  await until(() => fs.existsSync(printer) && fs.statSync(printer).size > 0, "the page printed during the drain");
  // New tabs go to replica b.
  const fresh = [];
  for (let i = 0; i < 3; i++) fresh.push(await openTab(url, [a, b]));
  if (fresh.some((t) => t.replica !== b)) fail("a new tab went to the draining replica");
  for (const tab of on(b).concat(fresh)) if (await noticeOf(tab)) fail(`a tab of replica b says: ${await noticeOf(tab)}`);

  // The drain's end: replica a's tabs are told, it ends by SIGTERM; replica b's go on.
  const exit = await Promise.race([a.exited, sleep((drainSeconds + 10) * 1000).then(() => null)]);
  const took = (Date.now() - stopped) / 1000;
  console.log(`replica a ended by ${exit && exit.signal} ${took.toFixed(1)} s after SIGTERM`);
  if (!exit || exit.signal !== "SIGTERM") fail(`replica a ended with ${JSON.stringify(exit)}`);
  if (took < drainSeconds - 0.5) fail(`replica a ended after ${took} s, before its drain time`);
  for (const tab of on(a)) {
    const said = await until(async () => { const n = await noticeOf(tab); return /stops in/.test(n) ? "" : n; },
                             "the end told on a tab of replica a");
    if (!/server was stopped/.test(said)) fail(`a tab of replica a says at the end: ${said}`);
  }
  for (const tab of on(b).concat(fresh)) {
    if (await noticeOf(tab)) fail(`a tab of replica b says: ${await noticeOf(tab)}`);
    await answers(tab);
  }
  if (/ ended /.test(b.err.slice(bLogBefore))) fail(`a session of replica b ended:\n${b.err}`);
  if (/token=|[0-9a-f]{32}/.test(a.err + b.err)) fail("the token is in a log");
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
