// Keys in headless chromium, through a TCP relay that counts the bytes on the wire both ways:
// per key, the bytes down (server to browser) and up, the key's time from its keydown to what
// it changed shown (the page's own clock), and the CPU the serving processes used for it. Used
// by serve_keys_measure.sh, for `kudocard --serve` and for the same program in shellinabox.
//
//   node serve_keys.mjs kudocard|shellinabox URL SERVER-PID COUNT
//
// Prints "key DOWN UP MS" per key, then "cpu NS PROCESSES" (the processes' CPU time over the
// keys, from /proc/PID/schedstat), then "waiting USS PSS" for kudocard: the memory of the
// session (KiB, smaps_rollup) once its connection is cut and it waits for the tab.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [kind, url, serverPid, count] = [process.argv[2], new URL(process.argv[3]), process.argv[4], Number(process.argv[5])];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The relay: every byte between the browser and the server passes here and is counted.
const counted = { down: 0, up: 0 };
const sockets = new Set();
let holding = false;
const relay = net.createServer((client) => {
  if (holding) return client.destroy();
  const upstream = net.connect(Number(url.port), url.hostname);
  client.setNoDelay(true);
  upstream.setNoDelay(true);
  for (const s of [client, upstream]) sockets.add(s);
  client.on("data", (d) => { counted.up += d.length; upstream.write(d); });
  upstream.on("data", (d) => { counted.down += d.length; client.write(d); });
  const gone = () => { client.destroy(); upstream.destroy(); sockets.delete(client); sockets.delete(upstream); };
  for (const s of [client, upstream]) { s.on("error", gone); s.on("close", gone); }
});
await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
const relayed = new URL(url);
relayed.port = String(relay.address().port);

const children = (pid) => {
  try { return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).trim().split("\n").filter((l) => l); } catch (e) { return []; }
};
const descendants = (pid) => children(pid).flatMap((c) => [c, ...descendants(c)]);
const cpuNs = (pids) => pids.reduce((sum, pid) => {
  try { return sum + Number(fs.readFileSync(`/proc/${pid}/schedstat`, "utf8").split(" ")[0]); } catch (e) { return sum; }
}, 0);
const memory = (pid) => {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const sum = (re) => [...text.matchAll(re)].reduce((s, m) => s + Number(m[1]), 0);
  return [sum(/^Private_(?:Clean|Dirty):\s+(\d+)/gm), sum(/^Pss:\s+(\d+)/gm)];
};

const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "kudocard-bench-"));
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir });

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  // The watch, before the page's own script: the time of each keydown, and of the first thing
  // shown after it (a frame drawn on the canvas, or the terminal's document changed).
  await page.evaluateOnNewDocument(() => {
    window.benchTimes = { down: 0, shown: 0 };
    const seen = () => { if (window.benchTimes.down && !window.benchTimes.shown) window.benchTimes.shown = performance.now(); };
    window.addEventListener("keydown", () => { window.benchTimes.down = performance.now(); window.benchTimes.shown = 0; }, true);
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) {
      if (this.canvas.id === "screen") seen();
      return draw.apply(this, a);
    };
    new MutationObserver(seen).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.goto(relayed.href);
  await sleep(2500);
  await page.keyboard.press(" ");
  await sleep(2000);
  const pids = kind === "kudocard" ? descendants(serverPid).slice(-1) : [serverPid, ...descendants(serverPid)];
  const cpuBefore = cpuNs(pids);
  for (let i = 0; i < count; i++) {
    await sleep(150);
    counted.down = counted.up = 0;
    await page.keyboard.press(i % 2 === 0 ? "a" : "Backspace");
    const end = Date.now() + 2000;
    let times = null;
    while (Date.now() < end) {
      times = await page.evaluate(() => window.benchTimes);
      if (times.shown) break;
    }
    await sleep(150);  // the rest of what the key sent
    console.log(`key ${counted.down} ${counted.up} ${(times.shown - times.down).toFixed(2)}`);
  }
  console.log(`cpu ${cpuNs(pids) - cpuBefore} ${pids.length}`);
  if (kind === "kudocard") {
    const session = pids[0];
    const [uss, pss] = memory(session);
    console.log(`active ${uss} ${pss}`);
    holding = true;
    for (const s of [...sockets]) s.destroy();
    await sleep(1500);
    // A session that does not wait for its tab has ended by now.
    if (fs.existsSync(`/proc/${session}/smaps_rollup`)) console.log(`waiting ${memory(session).join(" ")}`);
    else console.log("ended");
  }
} finally {
  await browser.close();
  relay.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
process.exit(0);
