// The bars the preview draws for codes printers accept in more than one form, from the smallest
// bytes that send them: the agent's -preview writes the model, the page's own scripts (JsBarcode
// through receipt.js) make the bars, and these are compared with patterns worked out by hand from
// the symbologies' tables. No browser is needed: JsBarcode renders into a plain object.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { describe, it } from "node:test";

const SOURCE = process.env.TV_SOURCE_DIR || path.join(import.meta.dirname, "..", "..");

// The models -preview writes for `bytes` (80 mm).
function previewModel(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tv-bars-"));
  try {
    const file = path.join(dir, "ticket.bin");
    fs.writeFileSync(file, bytes);
    const run = spawnSync(process.env.TV_AGENT, ["-preview", file], { encoding: "utf8", timeout: 20000 });
    assert.equal(run.status, 0, run.stderr);
    const page = fs.readFileSync(file + ".html", "utf8");
    return JSON.parse(page.match(/const MODELS = (\{.*\});\n<\/script>/)[1])["80"];
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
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
    it(c.what, { timeout: 30000 }, () => {
      const model = previewModel(Buffer.from(c.bytes));
      const codes = model.blocks.filter((b) => b.kind === "barcode");
      assert.equal(codes.length, 1);
      assert.equal(codes[0].type, c.type);
      assert.equal(codes[0].placeholder, false);
      assert.deepEqual(model.notes, []);
      assert.equal(bars(codes[0]), c.bars);
    });
  }
});
