// node rows.mjs FILE.pdf PAGE: the page's text as pdf.js reads it, a line for each line
// pdf.js ends.
import { createRequire } from "module";
import { readFileSync } from "fs";

const require = createRequire(import.meta.url);
// pdf.js warns on its own standard output that it cannot draw without a canvas; it reads
// text without one.
const write = process.stdout.write.bind(process.stdout);
console.log = console.warn = () => {};
const pdfjs = require("pdfjs-dist/legacy/build/pdf.js");
const [file, page = "1"] = process.argv.slice(2);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0 }).promise;
const content = await (await doc.getPage(Number(page))).getTextContent();
let text = "";
for (const item of content.items) text += item.str + (item.hasEOL ? "\n" : "");
write(text);
