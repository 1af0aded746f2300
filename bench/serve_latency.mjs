// Times keys in a browser tab of `kudocard --serve`: from the key's keydown in the page to the
// next frame drawn on its canvas (drawImage), each pair of times read in the page's own clock.
// Also holds tabs open for the memory measurements. Used by serve_measure.sh.
//
//   node serve_latency.mjs URL COUNT TABS    prints "key MS" per key, then "open TABS",
//                                            then waits for its standard input to close
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [url, count, tabs] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "kudocard-bench-"));
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  // The measurement's own watch, installed before the page's script: the time of each
  // keydown, and of each frame drawn after it.
  await page.evaluateOnNewDocument(() => {
    window.kudocardTimes = { down: 0, drawn: 0 };
    window.addEventListener("keydown", () => { window.kudocardTimes.down = performance.now(); window.kudocardTimes.drawn = 0; }, true);
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) {
      if (this.canvas.id === "screen" && window.kudocardTimes.down && !window.kudocardTimes.drawn)
        window.kudocardTimes.drawn = performance.now();
      return draw.apply(this, a);
    };
  });
  await page.goto(url);
  await sleep(1000);
  await page.keyboard.press(" ");
  await sleep(1000);
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(i % 2 === 0 ? "a" : "Backspace");
    const end = Date.now() + 2000;
    let times = null;
    while (Date.now() < end) {
      times = await page.evaluate(() => window.kudocardTimes);
      if (times.drawn) break;
    }
    console.log(`key ${(times.drawn - times.down).toFixed(2)}`);
    await sleep(100);
  }
  for (let i = 1; i < tabs; i++) {
    const tab = await browser.newPage();
    await tab.goto(url);
  }
  await sleep(1500);
  console.log(`open ${tabs}`);
  await new Promise((resolve) => { process.stdin.on("end", resolve); process.stdin.resume(); });
} finally {
  await browser.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
