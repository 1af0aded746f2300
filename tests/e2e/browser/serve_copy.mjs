// The pupil's own copy beside the room's printer, in a real browser, as
// serve_cups_browser.test.sh asks:
//
//   node serve_copy.mjs chromium|firefox BINARY WORKDIR QUEUE
//
// `kudocard --serve --printer QUEUE --offer-pdf`: the tab types the name Zoë Núñez (as a
// soft keyboard does, into the entry a tap on the picture focuses) and prints with F; the
// browser saves the file the tab is offered into a folder of its own. Checks that the file is
// named after the recipient and is a PDF whose text holds the name; prints "session N" (the
// session that printed, from the server's log) for the test to find its job in the queue.
// Exits 1 on the first failure, with what was seen.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { fail, timeoutMs, until } from "./waits.mjs";

const [browserName, binary, workdir, queue] = process.argv.slice(2);
const recipient = "Zo\u00EB N\u00FA\u00F1ez";
const fileName = "Zo\u00EB_N\u00FA\u00F1ez.pdf";
const downloads = fs.mkdtempSync(path.join(workdir, `${browserName}-downloads-`));

let server = null;
let browser = null;

function startServer() {
  const child = spawn(binary, ["--serve", "127.0.0.1:0", "--drain-time", "1", "--printer", queue, "--offer-pdf"], {
    cwd: workdir, stdio: ["ignore", "pipe", "pipe"],
  });
  const s = { child, out: "", err: "", exit: null };
  child.stdout.on("data", (d) => { s.out += d; });
  child.stderr.on("data", (d) => { s.err += d; });
  child.on("exit", (code, signal) => { s.exit = { code, signal }; });
  return s;
}

// Each browser saves a download into the folder without asking: chromium told so over CDP,
// firefox by its preferences (and a PDF saved, not shown by its own viewer).
async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(workdir, `${browserName}-profile-`));
  if (browserName === "firefox") {
    return await puppeteer.launch({
      browser: "firefox", executablePath: "/usr/bin/firefox-esr", headless: true, userDataDir,
      protocol: "webDriverBiDi",
      extraPrefsFirefox: {
        "browser.download.folderList": 2,
        "browser.download.dir": downloads,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.start_downloads_in_tmp_dir": false,
        "browser.download.open_pdf_attachments_inline": false,
        "browser.download.viewableInternally.enabledTypes": "",
        "browser.helperApps.neverAsk.saveToDisk": "application/pdf",
        "pdfjs.disabled": true,
      },
    });
  }
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir });
}

// The screen's text as the page gives it to assistive technology: enough to tell the screens
// apart here.
const screenText = (page) => page.evaluate(() => document.getElementById("screen-text").innerText);
async function waitText(page, pattern, what) {
  await until(async () => pattern.test(await screenText(page)), async () => `${what}; the screen: ${await screenText(page)}`);
}

// A download is whole once no partial file of the browser's is beside it.
function saved() {
  const names = fs.readdirSync(downloads);
  if (names.some((n) => n.endsWith(".crdownload") || n.endsWith(".part"))) return null;
  return names.find((n) => n.normalize("NFC").endsWith(".pdf")) || null;
}

async function run() {
  server = startServer();
  await until(() => /http:\/\/\S+\n/.test(server.out) || server.exit, () => `the server's URL (stderr: ${server.err})`);
  if (server.exit) fail(`the server ended at once: ${server.err}`);
  const url = server.out.match(/http:\/\/\S+/)[0];
  browser = await launch();
  const page = await browser.newPage();
  if (browserName !== "firefox") {
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  }
  await page.goto(url);
  await waitText(page, /Press any key to start/, "the introduction");
  await page.keyboard.press(" ");
  await waitText(page, /W e l c o m e|Welcome/, "the menu");
  await page.keyboard.type("a");
  await page.keyboard.press("Enter");
  await waitText(page, /who is to be awarded/, "the recipient's panel");
  await page.click("#screen");
  await page.keyboard.type(recipient);
  await waitText(page, new RegExp(`\\? ${recipient}(\\n|$)`), `the name typed`);
  await page.keyboard.press("Enter");
  await waitText(page, /W e l c o m e|Welcome/, "the menu after the name");
  await page.keyboard.type("f");
  await page.keyboard.press("Enter");

  const name = await until(saved, () => `the PDF offered (the downloads: ${fs.readdirSync(downloads).join(", ") || "none"})`,
                           timeoutMs * 2);
  if (name.normalize("NFC") !== fileName) fail(`the download is named ${name}, not ${fileName}`);
  const file = path.join(downloads, name);
  // The last bytes may still be on their way into the file the browser renamed.
  await until(() => fs.readFileSync(file, "latin1").trimEnd().endsWith("%%EOF"), `the whole of ${name}`);
  if (!fs.readFileSync(file, "latin1").startsWith("%PDF-")) fail(`${name} is no PDF`);
  const text = execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
  if (!text.includes(`Presented to: ${recipient}`)) fail(`${name}'s text has no "Presented to: ${recipient}":\n${text}`);

  // The job is the room's too: the server logs the print's result once the queue has it.
  const printed = await until(() => server.err.match(/session (\d+) from \S+ print: destination \S+, result (\w+)/),
                              () => `the print's result in the log:\n${server.err}`);
  if (printed[2] !== "handed_over") fail(`the print to ${queue} failed:\n${server.err}`);
  // To the server's end: no session crashed, and the sanitizer build found nothing.
  await browser.close();
  browser = null;
  server.child.kill("SIGTERM");
  await until(() => server.exit, "the server's end after SIGTERM");
  if (/crashed \(signal|Sanitizer|runtime error/.test(server.err)) fail(`the server's stderr:\n${server.err}`);
  console.log(`session ${printed[1]}`);
}

let status = 0;
try {
  await run();
} catch (error) {
  console.error(`FAIL (${browserName}): ${error.expected ? error.message : error.stack}`);
  if (server) console.error(`---- the server's stderr ----\n${server.err}`);
  status = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (server && !server.exit) server.child.kill("SIGTERM");
}
process.exit(status);
