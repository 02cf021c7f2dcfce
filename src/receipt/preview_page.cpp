// The preview page: the embedded drawing scripts inlined, the models as JSON (whose writer never
// leaves a "<" in it, so no "</script>" can end the script early).
#include "receipt/preview_page.hpp"

#include "core/assets.hpp"
#include "core/markup.hpp"
#include "receipt/receipt.hpp"

namespace tv::receipt {

namespace {

constexpr std::string_view pageHead = R"html(<!doctype html>
<html lang="es">
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>Ticket: @TITLE@</title>
<style>
body { margin: 0; font: 14px system-ui, sans-serif; background: #e9e7f0; color: #231a3f; }
header { display: flex; gap: 8px; align-items: center; padding: 10px 16px; background: #fff; }
header h1 { flex: 1; font-size: 16px; margin: 0; overflow-wrap: anywhere; }
button { font: inherit; padding: 4px 10px; border: 1px solid #ccc; border-radius: 6px; background: #fff; }
button.on { background: #231a3f; color: #fff; }
.strip { margin: 18px auto; padding: 14px 12px; background: #fff; box-shadow: 0 2px 10px rgba(20, 10, 60, .18); }
.strip canvas { display: block; width: 100%; height: auto; image-rendering: pixelated; }
ul { max-width: 600px; margin: 0 auto 18px; }
</style>
<header><h1>@TITLE@</h1><button data-paper="80" class="on">80 mm</button><button data-paper="58">58 mm</button></header>
<div class="strip" id="strip"></div>
<ul id="notes"></ul>
)html";

constexpr std::string_view pageTail = R"html(
<script>
"use strict";
function show(paper) {
  const model = MODELS[paper], strip = document.getElementById("strip");
  strip.style.maxWidth = (model.paper + 24) + "px";
  strip.replaceChildren(...TvReceipt.drawPages(model));
  const notes = document.getElementById("notes");
  notes.replaceChildren();
  const add = (t) => { const li = document.createElement("li"); li.textContent = t; notes.appendChild(li); };
  for (const n of model.notes) add(n);
  if (model.unknown) add(model.unknown + " órdenes desconocidas saltadas");
  if (model.stop_reason) add(model.stop_reason + " (byte " + model.stopped_at + " de " + model.size + ")");
  for (const b of document.querySelectorAll("button")) b.classList.toggle("on", b.dataset.paper === paper);
}
for (const b of document.querySelectorAll("button")) b.addEventListener("click", () => show(b.dataset.paper));
show("80");
</script>
</html>
)html";

// A whole day of printing goes through -preview (run/ticket.txt): the newest receipts are the
// ones looked for, and a page of this many opens at once; -from reaches the others.
constexpr std::size_t previewReceipts = 30;

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

Result<> checkPreviewInput(std::string_view bytes) {
    static constexpr struct {
        std::string_view signature, what;
    } kinds[] = {
        {"\x89PNG\r\n\x1a\n", "una imagen PNG"},     {"%PDF-", "un documento PDF"},
        {"PK\x03\x04", "un archivo comprimido ZIP"}, {"PK\x05\x06", "un archivo comprimido ZIP"},
        {"\xff\xd8\xff", "una imagen JPEG"},         {"GIF8", "una imagen GIF"},
    };
    for (const auto& k : kinds)
        if (bytes.starts_with(k.signature))
            return fail("es " + std::string(k.what) + ", no un ticket en ESC/POS");
    // A receipt is text with commands; pictures inside it come after an ESC or GS. Without
    // either, its bytes are mostly letters, digits and spaces.
    if (bytes.find_first_of("\x1b\x1d") != std::string_view::npos) return {};
    std::size_t printable = 0;
    for (unsigned char c : bytes)
        if ((c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r' || c == '\t') ++printable;
    if (printable * 2 < bytes.size())
        return fail("no parece un ticket en ESC/POS (no lleva ninguna orden y casi nada de texto)");
    return {};
}

Result<std::string> previewPage(std::string_view bytes, std::string_view title,
                                std::optional<std::size_t> from) {
    Receipt wide = decode(bytes, paper80, previewReceipts, from);
    if (wide.receipts > 0 && wide.receipts == wide.receiptsLeftOut + wide.receiptsAfter)
        return fail("tiene " + std::to_string(wide.receipts) + " tickets; con -from " +
                    std::to_string(*from + 1) + " no queda ninguno que mostrar");
    std::string page(pageHead);
    replaceAll(page, "@TITLE@", htmlEscape(title));
    for (std::string_view name : {"qrcode.js", "jsbarcode.min.js", "pdf417.js", "receipt.js"}) {
        page += "<script>\n";
        page += findAsset(name).value_or("");
        page += "\n</script>\n";
    }
    page += "<script>\nconst MODELS = {\"80\": ";
    page += receiptJson(wide);
    page += ", \"58\": ";
    page += receiptJson(decode(bytes, paper58, previewReceipts, from));
    page += "};\n</script>";
    page += pageTail;
    return page;
}

} // namespace tv::receipt
