// Where the token goes, in Debian's headless chromium through a real HAProxy, as
// serve_token_path.test.sh asks:
//
//   node serve_token_path.mjs BINARY WORKDIR TOKEN-FILE
//
// One server with the token from a file, behind HAProxy with its access log (option httplog,
// the request's line as sent) on its standard output. A tab opens the link with the token,
// its connection is cut by HAProxy (the tab reconnects to its session), and it is reloaded
// (it takes its session up again). Every request is in HAProxy's log, and no line of it holds
// the token; nor does the server's standard output (which names the file instead) or its log.
// Exits 1 on the first failure.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { fail, until } from "./waits.mjs";

const [binary, workdir, tokenFile] = process.argv.slice(2);
const processes = [];
let browser = null;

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
  child.on("exit", (code, signal) => { p.exit = { code, signal }; });
  processes.push(p);
  return p;
}

function haproxyCommand(socketPath, command) {
  return new Promise((resolve) => {
    let text = "";
    const c = net.createConnection(socketPath, () => c.write(command + "\n"));
    c.on("data", (d) => { text += d; });
    c.on("end", () => resolve(text));
    c.on("error", () => resolve(""));
  });
}

async function run() {
  const token = fs.readFileSync(tokenFile, "utf8").trim();
  const port = await freePort();
  const server = start("server", binary, ["--serve", `127.0.0.1:${port}`, "--token-file", tokenFile,
    "--resume-time", "60", "--max-pending-per-address", "256"]);
  await until(() => /http:\/\/\S+\n/.test(server.out) || server.exit, "the server's address");
  if (server.exit) fail(`the server ended at once: ${server.err}`);
  if (!server.out.includes(tokenFile)) fail(`standard output does not name the token's file:\n${server.out}`);
  const started = () => (server.err.match(/ started\n/g) || []).length;
  const resumed = () => (server.err.match(/ resumed\n/g) || []).length;

  const front = await freePort();
  const stats = path.join(workdir, "haproxy.sock");
  fs.writeFileSync(path.join(workdir, "haproxy.cfg"), `global
  log stdout format raw local0
  stats socket ${stats} mode 600 level admin
defaults
  log global
  mode http
  option httplog
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout tunnel 1h
frontend rooms
  bind 127.0.0.1:${front}
  default_backend kudocard
backend kudocard
  server a 127.0.0.1:${port}
`);
  const haproxy = start("haproxy", "/usr/sbin/haproxy", ["-db", "-f", path.join(workdir, "haproxy.cfg")]);
  await until(async () => /kudocard/.test(await haproxyCommand(stats, "show servers state")),
              () => `HAProxy to start (${haproxy.err})`);

  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
                                     userDataDir: fs.mkdtempSync(path.join(workdir, "chromium-")) });
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  await page.goto(`http://127.0.0.1:${front}/#token=${token}`);
  await until(() => started() === 1, () => `the tab's session to start:\n${server.err}`);
  // The cut comes once the tab holds what it resumes with: a connection cut before the
  // session's first message leaves the tab nothing to come back to its session with.
  await until(() => page.evaluate(() => sessionStorage.getItem("kudocard-resume") !== null),
              "the tab to hold its session's resume secret");

  // HAProxy cuts the tab's connection: the tab comes back to its session by itself.
  await haproxyCommand(stats, "shutdown sessions server kudocard/a");
  await until(() => resumed() === 1, () => `the cut tab to resume its session:\n${server.err}`);
  // A reload takes the session up again, the token from the tab's own storage.
  await page.reload();
  await until(() => resumed() === 2, () => `the reloaded tab to resume its session:\n${server.err}`);
  if (started() !== 1) fail(`${started()} sessions started for one tab`);
  await browser.close();
  browser = null;

  // HAProxy logs a WebSocket's line when it ends: the load, the reload, the first WebSocket
  // and the two that resumed.
  const lines = () => haproxy.out.split("\n").filter((l) => l.includes(" HTTP/1.1\""));
  await until(() => lines().filter((l) => /"GET \/ws\?resume=\d+ /.test(l)).length >= 2 &&
                    lines().filter((l) => /"GET \/ws /.test(l)).length >= 1 &&
                    lines().filter((l) => /"GET \/ /.test(l)).length >= 2,
              () => `HAProxy's log of every request:\n${haproxy.out}`);
  console.log(`HAProxy's access log, ${lines().length} requests:\n${lines().join("\n")}`);
  for (const [what, text] of [["HAProxy's log", haproxy.out + haproxy.err],
                              ["the server's standard output", server.out],
                              ["the server's log", server.err]])
    if (text.includes(token)) fail(`the token is in ${what}:\n${text}`);
}

let status = 0;
try {
  await run();
  console.log("token path: passed");
} catch (error) {
  status = 1;
  console.error(`FAIL: ${error.expected ? error.message : error.stack}`);
  for (const p of processes) console.error(`---- ${p.name}'s output ----\n${p.out}\n---- ${p.name}'s stderr ----\n${p.err}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const p of processes) if (!p.exit) p.child.kill("SIGKILL");
}
process.exit(status);
