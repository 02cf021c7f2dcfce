// The bars the preview draws for codes printers accept in more than one form, from the smallest
// bytes that send them: the agent's -preview writes the model, the page's own scripts (JsBarcode
// through receipt.js) make the bars, and these are compared with patterns worked out by hand from
// the symbologies' tables. No browser is needed: JsBarcode renders into a plain object.
// PDF417 is drawn by the -preview page itself in Chromium and read back from its pixels by an
// independent decoder (ZXing's).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { after, before, describe, it } from "node:test";
import zxing from "@zxing/library";
import { launchBrowser } from "./harness.mjs";

const SOURCE = process.env.TV_SOURCE_DIR || path.join(import.meta.dirname, "..", "..");

// The page -preview writes for `bytes`, in a folder of its own; `use` gets the page's path.
async function withPreview(bytes, use) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tv-bars-"));
  try {
    const file = path.join(dir, "ticket.bin");
    fs.writeFileSync(file, bytes);
    const run = spawnSync(process.env.TV_AGENT, ["-preview", file], { encoding: "utf8", timeout: 20000 });
    assert.equal(run.status, 0, run.stderr);
    return await use(file + ".html");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The models -preview writes for `bytes` (80 mm).
function previewModel(bytes) {
  return withPreview(bytes, (html) => JSON.parse(fs.readFileSync(html, "utf8").match(/const MODELS = (\{.*\});\n<\/script>/)[1])["80"]);
}

// The page's drawing scripts, run as the page runs them.
const page = vm.createContext({ atob });
page.window = page;
for (const name of ["jsbarcode.min.js", "receipt.js"])
  vm.runInContext(fs.readFileSync(path.join(SOURCE, "assets", name), "utf8"), page, { filename: name });

// The modules of a drawn barcode block: 1 a dark module, 0 a light one, trailing light dropped.
function bars(block) {
  const { text, format } = page.TvReceipt.barcodeInput(block);
  const target = {};
  page.JsBarcode(target, text, { format, displayValue: false });
  return target.encodings.map((e) => e.data).join("").replace(/0+$/, "");
}

// CODE39 characters as narrow and wide elements, bar first; JsBarcode draws wide as three
// modules and puts one narrow space between characters.
const code39 = (...chars) =>
  chars.map((c) => [...c].map((e, i) => (i % 2 ? "0" : "1").repeat(e === "w" ? 3 : 1)).join("")).join("0");
const STAR = "nwnnwnwnn", A = "wnnnnwnnw", B = "nnwnnwnnw";

// UPC-E 0425261 (UPC-A 04210000526, check digit 4): number system 0 and check digit 4 give the
// parities even, odd, even, even, odd, odd to the digits 4 2 5 2 6 1.
const UPCE_0425261_4 = "101" + "0011101" + "0010011" + "0111001" + "0011011" + "0101111" + "0011001" + "010101";

const cases = [
  {
    // "a" is the shift (+) and A; check characters C = (10·1 + 46·2) mod 47 = 8 and
    // K = (8·1 + 10·2 + 46·3) mod 47 = 25 (P); start, stop and the ending bar around them.
    what: "CODE93 with lower case",
    bytes: [0x1d, 0x6b, 0x48, 0x01, 0x61],
    type: "code93",
    bars: "101011110" + "100110010" + "110101000" + "100010010" + "100010110" + "101011110" + "1",
  },
  {
    what: "CODE39 given with its own stars",
    bytes: [0x1d, 0x6b, 0x04, ...Buffer.from("*AB*"), 0x00],
    type: "code39",
    bars: code39(STAR, A, B, STAR),
  },
  { what: "UPC-E of 6 digits", bytes: [0x1d, 0x6b, 0x01, ...Buffer.from("425261"), 0x00], type: "upce", bars: UPCE_0425261_4 },
  { what: "UPC-E of 7 digits", bytes: [0x1d, 0x6b, 0x42, 0x07, ...Buffer.from("0425261")], type: "upce", bars: UPCE_0425261_4 },
  { what: "UPC-E as the 12 digits of its UPC-A", bytes: [0x1d, 0x6b, 0x42, 0x0c, ...Buffer.from("042100005264")], type: "upce", bars: UPCE_0425261_4 },
];

describe("barcodes printers accept are drawn with the printer's bars", () => {
  for (const c of cases) {
    it(c.what, { timeout: 30000 }, async () => {
      const model = await previewModel(Buffer.from(c.bytes));
      const codes = model.blocks.filter((b) => b.kind === "barcode");
      assert.equal(codes.length, 1);
      assert.equal(codes[0].type, c.type);
      assert.equal(codes[0].placeholder, false);
      assert.deepEqual(model.notes, []);
      assert.equal(bars(codes[0]), c.bars);
    });
  }
});

// A PDF417 setting (GS ( k, cn 48), and a whole code: settings, data stored, printed; centred, as
// receipts place them, so that the paper around it is its quiet zone.
const pdfSet = (fn, ...params) => [0x1d, 0x28, 0x6b, params.length + 2, 0, 0x30, fn, ...params];
const pdf417 = (settings, data) =>
  Buffer.from([
    0x1b, 0x61, 0x01, ...settings.flat(),
    ...pdfSet(0x50, 0x30, ...Buffer.from(data, "latin1")), ...pdfSet(0x51, 0x30),
  ]);

// The first paper canvas of a -preview page as gray levels, inside a white margin (the paper
// beyond the canvas), with the box around its dark pixels.
async function paperOf(tab, html) {
  await tab.goto("file://" + html);
  const got = await tab.evaluate(() => {
    const c = document.querySelector("#strip canvas");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let gray = "";
    for (let i = 0; i < d.length; i += 4) gray += String.fromCharCode(d[i]);
    return { width: c.width, height: c.height, gray, codes: c.dataset.codes, boxes: c.dataset.placeholders };
  });
  const pad = 24, width = got.width + 2 * pad, height = got.height + 2 * pad;
  const lum = new Uint8ClampedArray(width * height).fill(255);
  let left = Infinity, right = -1, top = Infinity, bottom = -1;
  for (let y = 0; y < got.height; y++)
    for (let x = 0; x < got.width; x++) {
      const v = got.gray.charCodeAt(y * got.width + x);
      lum[(y + pad) * width + x + pad] = v;
      if (v < 128) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  return { ...got, lum, width, height, symbolWidth: right - left + 1, symbolHeight: bottom - top + 1 };
}

function readPdf417({ lum, width, height }) {
  const { BinaryBitmap, DecodeHintType, HybridBinarizer, PDF417Reader, RGBLuminanceSource, ResultMetadataType } = zxing;
  const bitmap = new BinaryBitmap(new HybridBinarizer(new RGBLuminanceSource(lum, width, height)));
  const result = new PDF417Reader().decode(bitmap, new Map([[DecodeHintType.TRY_HARDER, true]]));
  return { text: result.getText(), level: Number(result.getResultMetadata().get(ResultMetadataType.ERROR_CORRECTION_LEVEL)) };
}

// Widths: 17 modules for each data column, the start pattern and each row indicator, 18 for the
// stop pattern; truncated, no right row indicator and a stop pattern of one module.
const pdfCases = [
  {
    // 30 digits are one numeric latch and 11 codewords: 12 data codewords, and the printer's
    // default ratio (10 %) makes 1.2, level 1. Three rows at 3-dot modules, 9-dot rows.
    what: "the printer's defaults",
    settings: [],
    data: "123456789012345678901234567890",
    level: 1,
    height: 3 * 9,
  },
  {
    what: "4 columns, level 3, 2-dot modules, rows 4 modules high",
    settings: [pdfSet(0x41, 4), pdfSet(0x45, 0x30, 0x33), pdfSet(0x43, 2), pdfSet(0x44, 4)],
    data: "TICKET 0042 · 12,50 EUR",
    level: 3,
    width: (17 * 4 + 69) * 2,
  },
  {
    what: "3 columns and 12 rows at level 0",
    settings: [pdfSet(0x41, 3), pdfSet(0x42, 12), pdfSet(0x45, 0x30, 0x30)],
    data: "caja 1",
    level: 0,
    width: (17 * 3 + 69) * 3,
    height: 12 * 9,
  },
  {
    what: "truncated, 5 columns",
    settings: [pdfSet(0x46, 1), pdfSet(0x41, 5)],
    data: "https://tavelo.example/t/8f2c?total=12.50",
    width: (17 * 5 + 35) * 3,
  },
  {
    // The same 12 data codewords at a ratio of 40 tenths: 48, level 5.
    what: "error correction by a ratio of the data",
    settings: [pdfSet(0x45, 0x31, 40)],
    data: "123456789012345678901234567890",
    level: 5,
  },
];

// A printer's level for a ratio: the data codewords times the ratio's tenths, 0.5 rounded up,
// against the bounds 3, 10, 20, 45, 100, 200 and 400 of levels 1 to 7, level 8 above.
it("PDF417 error correction by ratio takes the printer's level", { timeout: 10000 }, () => {
  for (const [dataCodewords, ratio, level] of [
    [1, 1, 1], [34, 1, 1], [35, 1, 2], [104, 1, 2], [105, 1, 3], [20, 10, 3], [21, 10, 4],
    [45, 10, 4], [46, 10, 5], [100, 40, 7], [101, 40, 8], [926, 40, 8],
  ])
    assert.equal(page.TvReceipt.pdf417RatioLevel(dataCodewords, ratio), level, `${dataCodewords} × ${ratio}`);
});

describe("PDF417 is drawn as the printer's symbol and scans back to its data", () => {
  let browser, tab;
  before(async () => {
    browser = await launchBrowser();
    tab = await browser.context.newPage();
  });
  after(() => browser?.close());

  for (const c of pdfCases) {
    it(c.what, { timeout: 60000 }, async () => {
      const paper = await withPreview(pdf417(c.settings, c.data), (html) => paperOf(tab, html));
      assert.equal(paper.codes, "1");
      assert.equal(paper.boxes, "0", "drawn, not the framed box");
      const read = readPdf417(paper);
      assert.equal(read.text, c.data);
      if (c.level !== undefined) assert.equal(read.level, c.level);
      if (c.width) assert.equal(paper.symbolWidth, c.width);
      if (c.height) assert.equal(paper.symbolHeight, c.height);
    });
  }
});
