// Writes assets/pdf417.js: the PDF417 encoder of bwip-js (npm, MIT), bundled down to that one
// symbology and minified, as the global `Pdf417`. The output is committed like assets/qrcode.js,
// so run this again only after updating bwip-js:  npm run build:pdf417
//
// Pdf417.encode(text, options) takes bwip-js's pdf417 options and returns the symbol's modules:
// { pixs (1 dark, 0 light, row after row), pixx (modules across), rows, datacodewords }. The
// page needs the number of data codewords before it picks the error correction level (a printer
// sets it as a share of them), and bwip-js does not report it: one line is added to its pdf417
// function to keep it.
import { build } from "esbuild";
import fs from "node:fs";
import path from "node:path";

const root = path.join(import.meta.dirname, "..");
const bwipp = path.join(root, "node_modules", "bwip-js", "dist", "bwipp.mjs");
const version = JSON.parse(fs.readFileSync(path.join(root, "node_modules", "bwip-js", "package.json"), "utf8")).version;

const entry = `
import { bwipp_pdf417, bwipp_encode } from ${JSON.stringify(bwipp)};
export function encode(text, options) {
  bwipp_pdf417.datacodewords = 0;
  const opts = Object.assign({ binarytext: true }, options);
  const sym = bwipp_encode({}, bwipp_pdf417, text, opts, true)[0];
  const pixs = sym.get("pixs");
  return {
    pixs: pixs.b.slice(pixs.o, pixs.o + pixs.length),
    pixx: sym.get("pixx"),
    rows: sym.get("rowheights").length,
    datacodewords: bwipp_pdf417.datacodewords,
  };
}
`;

// The data codewords are counted in one place of the pdf417 function; that line must be found
// exactly once, or a newer bwip-js has moved it and this script needs a look.
const keepCount = {
  name: "keep-data-codewords",
  setup(b) {
    b.onLoad({ filter: /bwipp\.mjs$/ }, (args) => {
      const src = fs.readFileSync(args.path, "utf8");
      const start = src.indexOf("function bwipp_pdf417()");
      const end = src.indexOf("\nfunction ", start + 1);
      const body = src.slice(start, end);
      const line = /\$_\.m = \$_\.datcws\.length;/g;
      const found = body.match(line) || [];
      if (start < 0 || found.length !== 1) throw new Error("bwip-js: no single data codeword count in pdf417");
      const patched = body.replace(line, "$& bwipp_pdf417.datacodewords = $_.m;");
      return { contents: src.slice(0, start) + patched + src.slice(end), loader: "js" };
    });
  },
};

const out = path.join(root, "assets", "pdf417.js");
await build({
  stdin: { contents: entry, resolveDir: root, loader: "js" },
  bundle: true,
  minify: true,
  format: "iife",
  globalName: "Pdf417",
  target: "es2017",
  legalComments: "none",
  banner: {
    js: `/*! PDF417 encoder of bwip-js ${version} (c) Mark Warren, from Barcode Writer in Pure PostScript (c) Terry Burton | MIT license | built by scripts/build-pdf417.mjs */`,
  },
  plugins: [keepCount],
  outfile: out,
});
console.log(out, fs.statSync(out).size, "bytes");
