// The receipt preview: a job sent through the stand-in service is seen in Actividad → "Ver
// ticket" as it comes out of the printer: its text with accents and €, a QR code that reads back
// to what was sent, and the barcodes drawn; the panel fits the window at the page's three sizes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import jsQR from "jsqr";
import { Agent, PAGE_URL, shotNow, sizes, startBrowserAndService, stopBrowserAndService, tempDir, waitFor } from "./harness.mjs";

let browser, service;
before(async () => ({ browser, service } = await startBrowserAndService()));
after(() => stopBrowserAndService(browser, service));

const fixtures = path.join(process.env.TV_SOURCE_DIR || path.join(import.meta.dirname, "..", ".."), "tests", "fixtures", "receipt");
const fixture = (name) => fs.readFileSync(path.join(fixtures, name + ".bin"));
const QR_TEXT = "https://tavelo.example/t/8f2c?total=12.50";

// The preview's canvas as RGBA pixels.
async function paperPixels(page) {
  const { width, height, gray } = await page.evaluate(() => {
    const c = document.querySelector("#rview-body canvas");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let gray = "";
    for (let i = 0; i < d.length; i += 4) gray += String.fromCharCode(d[i]);
    return { width: c.width, height: c.height, gray };
  });
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const v = gray.charCodeAt(i);
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    rgba[i * 4 + 3] = 255;
  }
  return { width, height, rgba };
}

describe("receipt preview", () => {
  it("shows a printed job's text, QR and barcodes; nothing for a drawer opening", { timeout: 120000 }, async () => {
    const agent = await Agent.start({ paired: true, setupDone: true, service });
    const page = await browser.context.newPage();
    try {
      const printer = agent.printerFile();
      assert.equal((await agent.post("/api/printer", { target: printer })).status, 200);
      const job = Buffer.concat([fixture("cp858"), fixture("qr"), fixture("barcodes")]);
      await service.admin("jobs", { kind: "ticket", hex: job.toString("hex") });
      await waitFor(() => fs.readFileSync(printer).length === job.length, "the job to be printed", 30000);
      assert.ok(fs.readFileSync(printer).equals(job), "the printer gets the bytes unchanged");
      await agent.post("/api/drawer");

      await page.setViewportSize(sizes[0]);
      await page.goto(PAGE_URL);
      await page.click(".nav[data-view=actividad]");
      const rows = page.locator("#acts-all .act");
      await waitFor(async () => (await rows.count()) === 2, "the job and the drawer opening");
      assert.equal(await rows.nth(0).locator(".aview").count(), 0, "a drawer opening has no ticket");
      await rows.nth(1).locator(".aview").click();

      const paper = page.locator("#rview-body canvas");
      await paper.waitFor({ timeout: 15000 });
      const label = await paper.getAttribute("aria-label");
      assert.equal(label, "Señor café: 12,50 €\nfin");
      const { width, height, rgba } = await paperPixels(page);
      assert.equal(width, 576);
      const qr = jsQR(rgba, width, height);
      assert.ok(qr, "a QR code can be read from the preview");
      assert.equal(qr.data, QR_TEXT);
      // The three barcodes are drawn as bars, none as the framed box of a code that cannot be made.
      assert.equal(await paper.getAttribute("data-codes"), "4");
      assert.equal(await paper.getAttribute("data-placeholders"), "0");
      const model = (await agent.api("GET", "/api/receipt?id=" + encodeURIComponent((await agent.state()).recent[1].id))).body;
      assert.deepEqual(model.blocks.filter((b) => b.kind === "barcode").map((b) => b.type), ["ean13", "code128", "code39"]);

      for (const size of sizes) {
        await page.setViewportSize(size);
        const box = await page.locator("#rview .rbox").boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
          `the panel fits ${size.width} x ${size.height}`);
        await shotNow(page, "receipt-preview");
      }

      await page.click(".rpaper .btn[data-paper='58']");
      await waitFor(async () => (await page.evaluate(() => document.querySelector("#rview-body canvas")?.width)) === 384, "the 58 mm strip");
      await page.keyboard.press("Escape");
      assert.ok(await page.locator("#rview").isHidden());

      const missing = await agent.api("GET", "/api/receipt?id=" + encodeURIComponent((await agent.state()).recent[0].id));
      assert.deepEqual(missing, { status: 404, body: { error: "no hay ticket guardado para esta entrada" } });
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("-preview of a day of printing shows its newest receipts whole, and says how to reach the others", { timeout: 120000 }, async () => {
    // 200 receipts of 60 lines each (1,800 dots): the 30 kept are far taller than one canvas.
    let day = "";
    for (let n = 0; n < 200; n++)
      day += "\x1b@Ticket " + n + "\n" + "linea\n".repeat(59) + "\x1dV\x01";
    const dir = tempDir("tv-preview-");
    const page = await browser.context.newPage();
    try {
      const file = path.join(dir, "ticket.txt");
      fs.writeFileSync(file, day, "latin1");
      const run = spawnSync(process.env.TV_AGENT, ["-preview", file], { encoding: "utf8", timeout: 30000 });
      assert.equal(run.status, 0, run.stderr);
      await page.goto("file://" + file + ".html");
      const seen = await page.evaluate(() => ({
        heights: [...document.querySelectorAll("#strip canvas")].map((c) => c.height),
        notes: [...document.querySelectorAll("#notes li")].map((li) => li.textContent),
        first: MODELS["80"].blocks.find((b) => b.kind === "line").runs[0].text,
      }));
      assert.ok(seen.heights.length >= 2, "more than one canvas: " + seen.heights);
      assert.ok(seen.heights.every((h) => h <= 32000), "none taller than a browser draws: " + seen.heights);
      assert.equal(seen.heights.reduce((a, b) => a + b, 0), 30 * (60 * 30 + 20), "every kept receipt drawn whole");
      assert.equal(seen.first, "Ticket 170");
      assert.deepEqual(seen.notes, ["se muestran los tickets 171 a 200 de 200", "los anteriores se ven con -from 141"]);
      // The others are reached by their numbers.
      const from = spawnSync(process.env.TV_AGENT, ["-preview", file, "-from", "31"], { encoding: "utf8", timeout: 30000 });
      assert.equal(from.status, 0, from.stderr);
      await page.goto("file://" + file + ".html");
      const window = await page.evaluate(() => ({
        first: MODELS["58"].blocks.find((b) => b.kind === "line").runs[0].text,
        notes: [...document.querySelectorAll("#notes li")].map((li) => li.textContent),
      }));
      assert.equal(window.first, "Ticket 30");
      assert.deepEqual(window.notes, ["se muestran los tickets 31 a 60 de 200", "los anteriores se ven con -from 1",
                                      "los siguientes se ven con -from 61"]);
    } finally {
      await page.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
