#!/usr/bin/env node
// On demand: -preview of a long input (a busy day of printing), every part of it reachable.
//
//   node bench/preview_long.mjs build/linux/tavelo-varno [MEGABYTES]     default 20 MB
//
// Writes a day of receipts as a till sends them (a reset, a 384 x 96 dot raster logo, a header,
// 5-25 item lines with prices, a total, a QR code with the receipt number, a cut) up to the size
// asked, then times three previews (the newest receipts, the first ones, ones in the middle):
// wall time and peak memory of the program (from /usr/bin/time), the page's size, and the time
// headless Chromium takes to open the page until its canvases are drawn. Checks that each page
// shows the receipts its notes name. Goals: under 5 s and 200 MB per preview, page open under 3 s.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const agent = path.resolve(process.argv[2] || "build/linux/tavelo-varno");
const megabytes = Number(process.argv[3] || 20);

function receipt(n) {
  const parts = [Buffer.from("\x1b@\x1ba\x01", "latin1")];
  const logo = Buffer.alloc(8 + 48 * 96);
  logo.set([0x1d, 0x76, 0x30, 0, 48, 0, 96, 0]);
  for (let i = 8; i < logo.length; i++) logo[i] = (i * 37) & 0x5a;
  parts.push(logo);
  let text = "\x1b!\x30PANADERIA LA ESPIGA\x1b!\x00\nC/ Mayor 12, Zaragoza\nTicket " + n + "\n\x1ba\x00";
  let total = 0;
  for (let i = 0, items = 5 + (n % 21); i < items; i++) {
    const price = ((n * 7 + i * 13) % 900) / 100 + 0.5;
    total += price;
    text += ("Articulo " + (i + 1) + " " + "x".repeat(n % 9)).padEnd(36) + price.toFixed(2).padStart(12) + "\n";
  }
  text += "\x1bE\x01" + "TOTAL".padEnd(36) + total.toFixed(2).padStart(12) + "\x1bE\x00\n\x1ba\x01";
  parts.push(Buffer.from(text, "latin1"));
  const data = Buffer.from("TKT-" + n, "latin1");
  const len = data.length + 3;
  parts.push(Buffer.from([0x1d, 0x28, 0x6b, 3, 0, 0x31, 0x43, 6, 0x1d, 0x28, 0x6b, len & 255, len >> 8, 0x31, 0x50, 0x30]));
  parts.push(data, Buffer.from([0x1d, 0x28, 0x6b, 3, 0, 0x31, 0x51, 0x30]));
  parts.push(Buffer.from("\nGracias por su visita\n\n\n\x1dV\x01", "latin1"));
  return Buffer.concat(parts);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tv-preview-long-"));
const file = path.join(dir, "ticket.txt");
const chunks = [];
let size = 0, receipts = 0;
while (size < megabytes * 1024 * 1024) {
  const r = receipt(++receipts);
  chunks.push(r);
  size += r.length;
}
fs.writeFileSync(file, Buffer.concat(chunks));
console.log(`input: ${(size / 1048576).toFixed(1)} MB, ${receipts} receipts`);

const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(dir, "chromium-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
});
let failed = false;
try {
  const middle = Math.floor(receipts / 2);
  for (const [what, args, first] of [
    ["newest", [], receipts - 29],
    ["first", ["-from", "1"], 1],
    ["middle", ["-from", String(middle)], middle],
  ]) {
    const run = spawnSync("/usr/bin/time", ["-f", "%e %M", agent, "-preview", file, ...args], { encoding: "utf8", timeout: 120000 });
    assert.equal(run.status, 0, run.stderr);
    const [seconds, kb] = run.stderr.trim().split("\n").pop().split(" ").map(Number);
    const pageBytes = fs.statSync(file + ".html").size;
    const page = await context.newPage();
    const t0 = performance.now();
    await page.goto("file://" + file + ".html", { waitUntil: "load" });
    const seen = await page.evaluate(() => ({
      canvases: document.querySelectorAll("#strip canvas").length,
      notes: [...document.querySelectorAll("#notes li")].map((li) => li.textContent),
      first: MODELS["80"].blocks.find((b) => b.kind === "line" && b.runs[0].text.startsWith("Ticket")).runs[0].text,
    }));
    const opened = (performance.now() - t0) / 1000;
    await page.close();
    assert.equal(seen.first, "Ticket " + first);
    assert.equal(seen.notes[0], `se muestran los tickets ${first} a ${first + 29} de ${receipts}`);
    const ok = seconds < 5 && kb < 200 * 1024 && opened < 3;
    failed ||= !ok;
    console.log(`${what.padEnd(6)} (tickets ${first}-${first + 29}): preview ${seconds.toFixed(2)} s, ` +
      `peak ${(kb / 1024).toFixed(1)} MB, page ${(pageBytes / 1024).toFixed(0)} KB opened and drawn in ` +
      `${opened.toFixed(2)} s (${seen.canvases} canvases)${ok ? "" : "  <-- over the goal"}`);
  }
} finally {
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
