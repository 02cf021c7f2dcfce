// Codes: GS k barcodes and GS ( k QR codes and PDF417, each shown as a printer would print it or
// as a box with a note when the printer would print nothing.
#include "receipt/decoder.hpp"

#include "receipt/barcode_data.hpp"
#include "receipt/code_width.hpp"

namespace tv::receipt::detail {

Block Decoder::codeBlock(std::string type, std::string data) {
    Block b;
    b.kind = BlockKind::barcode;
    b.type = std::move(type);
    b.data = std::move(data);
    b.align = align;
    b.left = margin;
    b.area = area();
    return b;
}

// A printer prints nothing for a code wider than its print area: no drawing may suggest it.
void Decoder::refuseIfTooWide(Block& b, int width) {
    if (width <= b.area) return;
    b.placeholder = true;
    note("un código más ancho que el área de impresión no se imprime");
}

// GS k in both forms: NUL-ended data (m 0-6) or counted data (m 65-73).
bool Decoder::barcode() {
    if (!need(3, "GS k")) return false;
    unsigned m = at(2);
    static constexpr std::string_view names[] = {"upca", "upce",    "ean13",  "ean8",   "code39",
                                                 "itf",  "codabar", "code93", "code128"};
    std::string data;
    std::size_t used = 0;
    std::size_t kind = 0;
    if (m <= 6) {
        std::size_t i = 3;
        while (i < left() && at(i) != 0)
            ++i;
        if (!need(i + 1, "GS k")) return false;
        data = std::string(in.substr(pos + 3, i - 3));
        used = i + 1;
        kind = m;
    } else if (m >= 65 && m <= 73) {
        if (!need(4, "GS k")) return false;
        std::size_t n = at(3);
        if (!need(4 + n, "GS k")) return false;
        data = std::string(in.substr(pos + 4, n));
        used = 4 + n;
        kind = m - 65;
    } else {
        ++out.unknown;
        pos += 3;
        return true;
    }
    endPartLine();
    Block b = codeBlock(std::string(names[kind]), std::move(data));
    b.height = barHeight;
    b.module = barModule;
    b.hri = hri;
    if (auto printed = printedBarcodeData(b.type, b.data)) {
        b.data = std::move(*printed);
        refuseIfTooWide(b, barcodeWidth(b.type, b.data, b.module));
    } else {
        b.placeholder = true;
        note(std::move(printed.error()));
    }
    out.blocks.push_back(std::move(b));
    pos += used;
    return true;
}

// GS ( k: the parameters and the print function of QR codes and PDF417, n bytes of them.
void Decoder::code2d(std::size_t n) {
    unsigned cn = at(5), fn = at(6);
    std::string_view params = in.substr(pos + 7, n - 2);
    std::string& stored = cn == 49 ? qrData : pdfData;
    if (fn == 80 && !params.empty()) stored = std::string(params.substr(1));
    if (cn == 49 && fn == 67 && !params.empty())
        qrModule = std::clamp(static_cast<int>(static_cast<unsigned char>(params[0])), 1, 16);
    if (cn == 49 && fn == 69 && !params.empty()) {
        unsigned e = static_cast<unsigned char>(params[0]);
        if (e >= 48 && e <= 51) qrEcc = std::string(1, "LMQH"[e - 48]);
    }
    if (cn == 49 && fn == 65 && !params.empty()) {
        unsigned m = static_cast<unsigned char>(params[0]);
        if (m >= 49 && m <= 51) qrModel = m;
    }
    if (cn == 48) pdf417Setting(fn, params);
    if (fn == 81 && (cn == 48 || cn == 49)) {
        endPartLine();
        Block b = codeBlock(cn == 49 ? "qr" : "pdf417", stored);
        b.kind = BlockKind::code2d;
        b.module = cn == 49 ? qrModule : pdfModule;
        b.ecc = cn == 49 ? qrEcc : "";
        if (cn == 49 && qrModel != 50) {
            b.placeholder = true;
            note("los QR modelo 1 y micro QR no se dibujan");
        } else if (cn == 49) {
            refuseIfTooWide(b, qrWidth(b.data, b.ecc[0], b.module));
        } else {
            b.columns = pdfColumns;
            b.rows = pdfRows;
            b.rowHeight = pdfRowHeight * pdfModule;
            b.eccLevel = pdfEccLevel;
            b.eccRatio = pdfEccLevel < 0 ? pdfEccRatio : 0;
            b.truncated = pdfTruncated;
            refuseIfTooWide(b, pdf417Width(b.columns, b.module, b.truncated));
        }
        out.blocks.push_back(std::move(b));
    } else if (fn == 81) {
        note("solo se muestran los códigos QR y PDF417 entre los de dos dimensiones");
    }
}

// The PDF417 settings of GS ( k (cn 48). A printer ignores a setting out of its range, keeping
// the one it had.
void Decoder::pdf417Setting(unsigned fn, std::string_view params) {
    if (params.empty()) return;
    int n = static_cast<unsigned char>(params[0]);
    int second = params.size() > 1 ? static_cast<unsigned char>(params[1]) : -1;
    switch (fn) {
    case 65:
        if (n <= 30) pdfColumns = n;
        break;
    case 66:
        if (n == 0 || (n >= 3 && n <= 90)) pdfRows = n;
        break;
    case 67:
        pdfModule = std::clamp(n, 1, 8);
        break;
    case 68:
        if (n >= 2 && n <= 8) pdfRowHeight = n;
        break;
    case 69: // m 48: a level (48-56); m 49: a share of the data codewords in tenths (1-40)
        if (n == 48 && second >= 48 && second <= 56) {
            pdfEccLevel = second - 48;
        } else if (n == 49 && second >= 1 && second <= 40) {
            pdfEccLevel = -1;
            pdfEccRatio = second;
        }
        break;
    case 70:
        if (n <= 1) pdfTruncated = n == 1;
        break;
    default:
        break;
    }
}

} // namespace tv::receipt::detail
