// Draws a receipt model (GET /api/receipt, or the one written into a preview file) on a canvas in
// printer dots: one canvas pixel is one dot, the canvas is the printer's paper width. Uses the
// globals `qrcode` (qrcode-generator), `JsBarcode` and `Pdf417` (bwip-js's PDF417 encoder) when
// they are loaded; without them a code is drawn as a framed box with its text.
"use strict";
var TvReceipt = (function () {
  const FONT = '"DejaVu Sans Mono", "Consolas", "Liberation Mono", monospace';
  const BAR_FORMATS = {
    upca: "UPC", upce: "UPCE", ean13: "EAN13", ean8: "EAN8", code39: "CODE39",
    itf: "ITF", codabar: "codabar", code93: "CODE93", code128: "CODE128",
  };
  const MAX_HEIGHT = 32000;

  function bytesOf(b64) {
    return atob(b64 || "");
  }

  // The text a CODE128 code carries: the printer's code-set switches ({A {B {C) and shifts taken
  // out, code set C's byte values written as two digits each.
  function code128Text(raw) {
    let out = "", set = "B";
    for (let i = 0; i < raw.length; i++) {
      const c = raw.charCodeAt(i);
      if (raw[i] === "{" && i + 1 < raw.length) {
        const n = raw[i + 1];
        i++;
        if (n === "A" || n === "B" || n === "C") set = n;
        else if (n === "{") out += "{";
        continue;
      }
      out += set === "C" ? String(c).padStart(2, "0") : raw[i];
    }
    return out;
  }

  function hriText(block) {
    const raw = bytesOf(block.data);
    return block.type === "code128" ? code128Text(raw) : raw;
  }

  // What JsBarcode is given for a code: its text, and the format that makes the printer's bars.
  // Printers encode CODE93 lower case and controls with shift pairs (the full-ASCII form).
  function barcodeInput(block) {
    const text = hriText(block);
    let format = BAR_FORMATS[block.type] || "CODE128";
    if (block.type === "code93" && !/^[0-9A-Z\-. $\/+%]*$/.test(text)) format = "CODE93FullASCII";
    return { text, format };
  }

  // A code drawn on its own canvas, or null when it cannot be made.
  function barcodeCanvas(block) {
    if (typeof JsBarcode !== "function") return null;
    const c = document.createElement("canvas");
    const { text, format } = barcodeInput(block);
    try {
      JsBarcode(c, text, {
        format,
        width: Math.max(1, block.module || 3),
        height: Math.max(1, block.height || 162),
        displayValue: block.hri !== "none",
        textPosition: block.hri === "above" ? "top" : "bottom",
        font: FONT, fontSize: 22, textMargin: 2, margin: 0, background: "#fff",
      });
    } catch (e) {
      return null;
    }
    return c;
  }

  function qrCanvas(block) {
    if (typeof qrcode !== "function") return null;
    let q;
    try {
      // The densest mode the data allows, as the printer picks it: the same version, the same size.
      const data = bytesOf(block.data);
      const mode = /^[0-9]+$/.test(data) ? "Numeric" : /^[0-9A-Z $%*+\-.\/:]+$/.test(data) ? "Alphanumeric" : "Byte";
      q = qrcode(0, block.ecc || "L");
      q.addData(data, mode);
      q.make();
    } catch (e) {
      return null;
    }
    const n = q.getModuleCount(), m = Math.max(1, block.module || 3);
    const c = document.createElement("canvas");
    c.width = c.height = n * m;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = "#000";
    for (let r = 0; r < n; r++)
      for (let col = 0; col < n; col++)
        if (q.isDark(r, col)) g.fillRect(col * m, r * m, m, m);
    return c;
  }

  // The PDF417 error correction level a printer uses for a share of the data codewords: the share
  // (ratio tenths, rounded) against the bounds of levels 1 to 8.
  function pdf417RatioLevel(dataCodewords, ratio) {
    const share = Math.round(dataCodewords * ratio / 10);
    const bounds = [3, 10, 20, 45, 100, 200, 400];
    const level = bounds.findIndex((b) => share <= b);
    return level < 0 ? 8 : level + 1;
  }

  // The symbol a printer makes for a PDF417 block: its level and, where the block leaves them to
  // the printer, its columns (as many as the print area holds, but no more than the data fills in
  // three rows; with rows given, the fewest that hold it) and rows (as many as the data needs).
  // Null when the printer prints nothing: data it cannot encode, or more than the columns and rows
  // it was given hold.
  function pdf417Shape(block) {
    if (typeof Pdf417 !== "object") return null;
    const data = bytesOf(block.data), module = Math.max(1, block.module || 3);
    const overhead = block.truncated ? 35 : 69; // start, row indicators and stop, in modules
    const fit = Math.min(30, Math.floor(((block.area || 576) / module - overhead) / 17));
    try {
      // The count of data codewords comes from the encoder itself, as it compacts the data.
      const dataCodewords = Pdf417.encode(data, { eclevel: 0, fixedeclevel: true }).datacodewords;
      const level = block.ecc_level >= 0 ? block.ecc_level : pdf417RatioLevel(dataCodewords, block.ecc_ratio || 1);
      const total = dataCodewords + 1 + 2 ** (level + 1); // with the length descriptor
      let columns = block.columns || 0;
      const rows = block.rows || 0;
      if (!columns && rows) columns = Math.min(fit, Math.ceil(total / rows));
      else if (!columns) columns = Math.min(fit, Math.ceil(total / 3));
      if (columns < 1 || total > 928) return null;
      if (rows && columns * rows < total) return null;
      const sym = Pdf417.encode(data, { eclevel: level, fixedeclevel: true, columns, rows, compact: !!block.truncated });
      return { level, columns, rows: sym.rows, pixs: sym.pixs, pixx: sym.pixx };
    } catch (e) {
      return null;
    }
  }

  function pdf417Canvas(block) {
    const shape = pdf417Shape(block);
    if (!shape) return null;
    const m = Math.max(1, block.module || 3), h = Math.max(1, block.row_height || 3 * m);
    const c = document.createElement("canvas");
    c.width = shape.pixx * m;
    c.height = shape.rows * h;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = "#000";
    for (let r = 0; r < shape.rows; r++)
      for (let x = 0; x < shape.pixx; x++) {
        if (!shape.pixs[r * shape.pixx + x]) continue;
        const start = x; // one rectangle for each bar
        while (x + 1 < shape.pixx && shape.pixs[r * shape.pixx + x + 1]) x++;
        g.fillRect(start * m, r * h, (x - start + 1) * m, h);
      }
    return c;
  }

  // A framed box with the code's kind and text, for codes that cannot be drawn.
  function placeholder(block, width) {
    const c = document.createElement("canvas");
    c.width = Math.min(width, 360);
    c.height = 90;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
    g.strokeStyle = "#000";
    g.setLineDash([6, 4]);
    g.strokeRect(1, 1, c.width - 2, c.height - 2);
    g.fillStyle = "#000";
    g.font = "20px " + FONT;
    g.fillText(String(block.type).toUpperCase(), 10, 30);
    g.fillText(hriText(block).slice(0, 28), 10, 64);
    return c;
  }

  function place(block, width) {
    const left = block.left || 0, area = block.area || 0;
    if (block.align === "center") return left + Math.max(0, Math.floor((area - width) / 2));
    if (block.align === "right") return left + Math.max(0, area - width);
    return left;
  }

  // Every block with what it needs to be drawn: its canvas for codes, its height in dots.
  function layout(model) {
    const items = [];
    for (const b of model.blocks || []) {
      let h = b.height || 0, art = null, boxed = false;
      const code = b.kind === "barcode" || b.kind === "code2d";
      if (code) {
        if (!b.placeholder)
          art = b.kind === "barcode" ? barcodeCanvas(b) : b.type === "qr" ? qrCanvas(b) : b.type === "pdf417" ? pdf417Canvas(b) : null;
        // Never a clipped code: one that does not fit shows as the box, not as bars cut short.
        if (art && art.width > (b.area || model.paper)) art = null;
        if (!art) {
          art = placeholder(b, model.paper);
          boxed = true;
        }
      }
      if (art) h = art.height;
      if (b.kind === "cut") h = 20;
      if (b.kind === "drawer") h = 28;
      items.push({ b, h, art, code, placeholder: boxed });
    }
    return items;
  }

  function drawLine(g, b, y) {
    for (const run of b.runs || []) {
      const cellW = run.advance, cellH = (run.font === "B" ? 17 : 24) * run.height;
      const top = y + b.height - cellH; // characters sit on the bottom of the line
      const chars = Array.from(run.text || "");
      const size = (run.font === "B" ? 16 : 22);
      g.font = (run.bold ? "bold " : "") + size + "px " + FONT;
      chars.forEach((ch, i) => {
        const x = run.x + i * cellW;
        if (run.inverse) {
          g.fillStyle = "#000";
          g.fillRect(x, top, cellW, cellH);
        }
        g.fillStyle = run.inverse ? "#fff" : "#000";
        const natural = g.measureText(ch).width || 1;
        const sx = Math.min(run.width, (cellW - 1) / natural);
        g.save();
        g.translate(x + (cellW - natural * sx) / 2, top + cellH - 5 * run.height);
        g.scale(sx, run.height);
        g.fillText(ch, 0, 0);
        g.restore();
        if (run.underline) g.fillRect(x, top + cellH - run.underline, cellW, run.underline);
      });
    }
  }

  function drawImage(g, b, y) {
    const stride = (b.width + 7) >> 3, bits = bytesOf(b.bits);
    const rows = Math.floor(b.height / (b.scale_y || 1));
    g.fillStyle = "#000";
    for (let r = 0; r < rows; r++)
      for (let x = 0; x < b.width; x++)
        if (bits.charCodeAt(r * stride + (x >> 3)) & (0x80 >> (x & 7)))
          g.fillRect(b.x + x * b.scale_x, y + r * b.scale_y, b.scale_x, b.scale_y);
  }

  // One canvas for laid-out items, counting the codes among them.
  function paint(items, paper) {
    // Browsers refuse taller canvases; what is taller than that is cut there.
    const height = Math.min(MAX_HEIGHT, Math.max(24, items.reduce((s, it) => s + it.h, 0)));
    const c = document.createElement("canvas");
    c.width = paper;
    c.height = height;
    c.className = "receipt-paper";
    c.dataset.codes = items.filter((it) => it.code).length;
    c.dataset.placeholders = items.filter((it) => it.placeholder).length;
    const g = c.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, paper, height);
    g.textBaseline = "alphabetic";
    let y = 0;
    for (const { b, h, art } of items) {
      if (y >= height) break;
      if (b.kind === "line") drawLine(g, b, y);
      else if (b.kind === "image") drawImage(g, b, y);
      else if (art) g.drawImage(art, place(b, art.width), y);
      else if (b.kind === "cut") {
        g.strokeStyle = "#555";
        g.lineWidth = 2;
        g.setLineDash([10, 8]);
        g.beginPath();
        g.moveTo(0, y + 10);
        g.lineTo(paper, y + 10);
        g.stroke();
        g.setLineDash([]);
      } else if (b.kind === "drawer") {
        g.fillStyle = "#6b5bd6";
        g.fillRect(paper - 150, y + 3, 150, 22);
        g.fillStyle = "#fff";
        g.font = "bold 15px " + FONT;
        g.fillText("cajón · pin " + b.pin, paper - 142, y + 19);
      }
      y += h;
    }
    return c;
  }

  // The canvas of the whole receipt.
  function draw(model) {
    return paint(layout(model), model.paper || 576);
  }

  // The receipt in as many canvases as its length needs, one after another, each ending where a
  // block ends: nothing of a long input is cut at a canvas's height.
  function drawPages(model) {
    const pages = [];
    let page = [], height = 0;
    for (const it of layout(model)) {
      if (page.length && height + it.h > MAX_HEIGHT) {
        pages.push(page);
        page = [];
        height = 0;
      }
      page.push(it);
      height += it.h;
    }
    if (page.length || !pages.length) pages.push(page);
    return pages.map((items) => paint(items, model.paper || 576));
  }

  return { draw, drawPages, code128Text, barcodeInput, pdf417RatioLevel };
})();
