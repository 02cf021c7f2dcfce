// ESC/POS bytes to the receipt model: a small state machine over the input with a cursor that
// only moves forward and never past the end.
#include "receipt/receipt.hpp"

#include "receipt/barcode_data.hpp"
#include "receipt/code_pages.hpp"
#include "receipt/code_width.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <optional>

namespace tv::receipt {

namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr int defaultSpacing = 30;
constexpr int defaultBarHeight = 162;
constexpr int defaultModule = 3;
constexpr std::size_t maxTabs = 32;

struct Decoder {
    std::string_view in;
    std::size_t pos = 0;
    int paper = paper80;
    Receipt out;

    // Printer state (ESC @ brings it back).
    Style style;
    int spacing = defaultSpacing;
    int charSpacing = 0; // ESC SP, in dots, before the width multiplier
    std::string align = "left";
    int margin = 0;
    int areaWidth = 0; // GS W; 0 = to the paper's edge
    const char16_t* upper = codePageUpper(0);
    unsigned intl = 0;
    std::vector<int> tabs; // columns; empty = every 8 columns
    bool customTabs = false;
    int barHeight = defaultBarHeight;
    int barModule = defaultModule;
    std::string hri = "none";
    int qrModule = 3;
    std::string qrEcc = "L";
    unsigned qrModel = 50; // 49 model 1, 50 model 2, 51 micro QR
    std::string qrData;
    int pdfModule = 3;
    std::string pdfData;
    // The graphics buffer of GS ( L / GS 8 L, printed by its print function.
    std::optional<Block> graphics;

    // The line being built.
    Block line;
    int x = 0;          // dots from the start of the print area
    int bandHeight = 0; // an ESC * band already placed on this line

    void reset() {
        style = {};
        spacing = defaultSpacing;
        charSpacing = 0;
        align = "left";
        margin = 0;
        areaWidth = 0;
        upper = codePageUpper(0);
        intl = 0;
        tabs.clear();
        customTabs = false;
        barHeight = defaultBarHeight;
        barModule = defaultModule;
        hri = "none";
    }

    void note(std::string text) {
        if (std::find(out.notes.begin(), out.notes.end(), text) == out.notes.end())
            out.notes.push_back(std::move(text));
    }

    int area() const {
        int room = std::max(0, paper - margin);
        return areaWidth > 0 ? std::min(areaWidth, room) : room;
    }

    std::size_t left() const { return in.size() - pos; }
    unsigned at(std::size_t i) const { return static_cast<unsigned char>(in[pos + i]); }
    int word(std::size_t i) const { return static_cast<int>(at(i) | (at(i + 1) << 8)); }

    // Ends the current line: places its runs by justification and adds it with its feed.
    void endLine(std::optional<int> feed = std::nullopt) {
        int tallest = tallestOnLine(), width = 0;
        for (const Run& r : line.runs)
            width = std::max(width, r.x + r.advance * static_cast<int>(utf8Length(r.text)));
        int shift = margin;
        if (align == "center") shift += std::max(0, (area() - width) / 2);
        if (align == "right") shift += std::max(0, area() - width);
        for (Run& r : line.runs)
            r.x += shift;
        int advance = feed ? *feed : std::max(spacing, tallest);
        if (line.runs.empty() && bandHeight > 0 && !feed)
            advance = std::max(0, spacing - bandHeight);
        line.kind = BlockKind::line;
        line.height = advance;
        out.blocks.push_back(std::move(line));
        line = Block{};
        x = 0;
        bandHeight = 0;
    }

    int tallestOnLine() const {
        int tallest = 0;
        for (const Run& r : line.runs)
            tallest = std::max(tallest, (r.style.font == 'B' ? 17 : 24) * r.style.height);
        return tallest;
    }

    // Before anything that prints on a line of its own (images, codes, cuts).
    void endPartLine() {
        if (!line.runs.empty()) endLine();
    }

    static std::size_t utf8Length(std::string_view s) {
        std::size_t n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    }

    int advance() const {
        int base = style.font == 'B' ? 9 : 12;
        return (base + charSpacing) * style.width;
    }

    void put(unsigned char b) {
        char32_t c = printedChar(b, upper, intl);
        int adv = advance();
        // A character that does not fit goes to the next line, also after a bare position.
        if (x + adv > area() && (x > 0 || !line.runs.empty())) endLine();
        if (line.runs.empty() || line.runs.back().style != style ||
            line.runs.back().advance != adv ||
            line.runs.back().x + adv * static_cast<int>(utf8Length(line.runs.back().text)) != x)
            line.runs.push_back(Run{x, adv, {}, style});
        appendUtf8(line.runs.back().text, c);
        x += adv;
    }

    void tab() {
        int col = advance();
        if (col <= 0) return;
        int next = -1;
        if (!customTabs) {
            next = (x / (col * 8) + 1) * col * 8;
        } else {
            for (int t : tabs)
                if (t * col > x) {
                    next = t * col;
                    break;
                }
        }
        if (next < 0 || next > area()) return;
        x = next;
    }

    Block codeBlock(std::string type, std::string data) {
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
    void refuseIfTooWide(Block& b, int width) {
        if (width <= b.area) return;
        b.placeholder = true;
        note("un código más ancho que el área de impresión no se imprime");
    }

    // Appends an image of `rows` packed rows `width` dots wide.
    void image(int width, int rows, std::string bits, int sx, int sy, int atX) {
        Block b;
        b.kind = BlockKind::image;
        b.width = width;
        b.height = rows * sy;
        b.scaleX = sx;
        b.scaleY = sy;
        b.bits = std::move(bits);
        int shown = width * sx;
        b.x = margin + atX;
        if (align == "center") b.x += std::max(0, (area() - shown) / 2);
        if (align == "right") b.x += std::max(0, area() - shown);
        out.blocks.push_back(std::move(b));
    }

    bool need(std::size_t n, std::string_view what) {
        if (left() >= n) return true;
        out.stopReason = "orden incompleta al final: " + std::string(what);
        return false;
    }

    void unknown(std::size_t n) {
        ++out.unknown;
        pos += n;
    }

    bool esc();
    bool gs();
    bool fs();
    bool dle();
    bool gsParen(unsigned fnFamily, std::size_t len, std::size_t head);
    bool graphicsCommand(std::size_t head, std::size_t len);
    void run();
};

int clampSize(unsigned n) {
    return static_cast<int>(std::min(n & 7u, 7u)) + 1;
}

bool Decoder::esc() {
    if (!need(2, "ESC")) return false;
    unsigned c = at(1);
    auto one = [&](std::string_view what) -> std::optional<unsigned> {
        if (!need(3, what)) return std::nullopt;
        unsigned v = at(2);
        pos += 3;
        return v;
    };
    switch (c) {
    case '@':
        endPartLine();
        reset();
        pos += 2;
        return true;
    case '!': {
        auto n = one("ESC !");
        if (!n) return false;
        style.font = (*n & 1) ? 'B' : 'A';
        style.bold = *n & 8;
        style.height = (*n & 16) ? 2 : 1;
        style.width = (*n & 32) ? 2 : 1;
        style.underline = (*n & 128) ? 1 : 0;
        return true;
    }
    case 'E':
    case 'G': {
        auto n = one(c == 'E' ? "ESC E" : "ESC G");
        if (!n) return false;
        (c == 'E' ? style.bold : style.doubleStrike) = *n & 1;
        return true;
    }
    case '-': {
        auto n = one("ESC -");
        if (!n) return false;
        unsigned v = *n >= '0' ? *n - '0' : *n;
        style.underline = v <= 2 ? static_cast<int>(v) : style.underline;
        return true;
    }
    case 'M': {
        auto n = one("ESC M");
        if (!n) return false;
        style.font = (*n == 1 || *n == '1') ? 'B' : 'A';
        return true;
    }
    case 'a': {
        auto n = one("ESC a");
        if (!n) return false;
        unsigned v = *n >= '0' ? *n - '0' : *n;
        if (v <= 2) align = v == 0 ? "left" : v == 1 ? "center" : "right";
        return true;
    }
    case '{': {
        auto n = one("ESC {");
        if (!n) return false;
        if (*n & 1) note("la impresión cabeza abajo no se muestra girada");
        return true;
    }
    case 'V': {
        auto n = one("ESC V");
        if (!n) return false;
        if (*n & 3) note("el texto girado 90° no se muestra girado");
        return true;
    }
    case 'S':
    case 'L':
        if (c == 'L') note("el modo página no se muestra como tal");
        pos += 2;
        return true;
    case '2':
        spacing = defaultSpacing;
        pos += 2;
        return true;
    case '3': {
        auto n = one("ESC 3");
        if (!n) return false;
        spacing = static_cast<int>(*n);
        return true;
    }
    case ' ': {
        auto n = one("ESC SP");
        if (!n) return false;
        charSpacing = static_cast<int>(*n);
        return true;
    }
    case 't': {
        auto n = one("ESC t");
        if (!n) return false;
        upper = codePageUpper(*n);
        if (*n == 1)
            note("la tabla Katakana no está soportada");
        else if (!upper)
            note("tabla de caracteres " + std::to_string(*n) + " no soportada");
        return true;
    }
    case 'R': {
        auto n = one("ESC R");
        if (!n) return false;
        intl = *n < intlSetCount ? *n : 0;
        if (*n >= intlSetCount) note("juego internacional " + std::to_string(*n) + " no soportado");
        return true;
    }
    case 'd':
    case 'J': {
        auto n = one(c == 'd' ? "ESC d" : "ESC J");
        if (!n) return false;
        int dots = c == 'd' ? static_cast<int>(*n) * spacing : static_cast<int>(*n);
        if (!line.runs.empty()) {
            // The printed line is part of the feed (ESC d 1 feeds one line in all); ESC d 0
            // still moves the paper past the characters just printed.
            endLine(c == 'J' ? dots : std::max(dots, tallestOnLine()));
            return true;
        }
        // Bands alone on the line: the paper already moved past them; the next line starts
        // at the left again, as after LF.
        Block f;
        f.kind = BlockKind::feed;
        f.height = std::max(0, dots - bandHeight);
        if (f.height > 0) out.blocks.push_back(std::move(f));
        bandHeight = 0;
        x = 0;
        return true;
    }
    case 'e':
        if (!need(3, "ESC e")) return false;
        endPartLine();
        note("el retroceso del papel (ESC e) no se muestra");
        pos += 3;
        return true;
    case 'K':
    case 'U':
    case '=':
    case '?':
    case '%':
    case 'r':
    case 'T':
    case 'u':
        if (!one("ESC")) return false;
        return true;
    case 'i':
    case 'm': {
        endPartLine();
        Block b;
        b.kind = BlockKind::cut;
        b.partial = true;
        out.blocks.push_back(std::move(b));
        pos += 2;
        return true;
    }
    case 'p': {
        if (!need(5, "ESC p")) return false;
        Block b;
        b.kind = BlockKind::drawer;
        b.pin = (at(2) & 1) ? 5 : 2;
        endPartLine();
        out.blocks.push_back(std::move(b));
        pos += 5;
        return true;
    }
    case '$':
    case '\\': {
        if (!need(4, c == '$' ? "ESC $" : "ESC \\")) return false;
        int n = word(2);
        if (c == '\\') n = static_cast<std::int16_t>(n);
        int to = c == '$' ? n : x + n;
        // A position at or past the area's end is outside it, and the printer ignores it.
        if (to >= 0 && to < area()) x = to;
        pos += 4;
        return true;
    }
    case 'D': {
        std::size_t i = 2;
        std::vector<int> cols;
        while (i < left() && at(i) != 0 && cols.size() <= maxTabs) {
            if (cols.empty() || static_cast<int>(at(i)) > cols.back())
                cols.push_back(static_cast<int>(at(i)));
            ++i;
        }
        if (!need(i + 1, "ESC D")) return false;
        tabs = std::move(cols);
        customTabs = true;
        pos += i + (at(i) == 0 ? 1 : 0);
        return true;
    }
    case 'W':
        if (!need(10, "ESC W")) return false;
        pos += 10;
        return true;
    case 'c':
        if (!need(4, "ESC c")) return false;
        pos += 4;
        return true;
    case '*': {
        if (!need(5, "ESC *")) return false;
        unsigned m = at(2);
        int n = word(3);
        int dotsHigh = (m == 32 || m == 33) ? 24 : 8;
        std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(dotsHigh / 8);
        if (!need(5 + bytes, "ESC *")) return false;
        int stride = (n + 7) / 8;
        std::string bits(static_cast<std::size_t>(stride * dotsHigh), '\0');
        for (int col = 0; col < n; ++col)
            for (int row = 0; row < dotsHigh; ++row) {
                unsigned byte = at(5 + static_cast<std::size_t>(col * (dotsHigh / 8) + row / 8));
                if (byte & (0x80u >> (row % 8)))
                    bits[static_cast<std::size_t>(row * stride + col / 8)] |=
                        static_cast<char>(0x80u >> (col % 8));
            }
        int sx = (m == 0 || m == 32) ? 2 : 1;
        int sy = dotsHigh == 8 ? 3 : 1;
        // A band sits on the current line; the line's feed covers it.
        image(n, dotsHigh, std::move(bits), sx, sy, x);
        x += n * sx;
        bandHeight = std::max(bandHeight, dotsHigh * sy);
        pos += 5 + bytes;
        return true;
    }
    case '&': {
        if (!need(5, "ESC &")) return false;
        std::size_t y = at(2), i = 5;
        unsigned first = at(3), last = at(4);
        for (unsigned ch = first; ch <= last && ch >= first; ++ch) {
            if (!need(i + 1, "ESC &")) return false;
            i += 1 + y * at(i);
        }
        if (!need(i, "ESC &")) return false;
        note("los caracteres definidos por el usuario no se muestran");
        pos += i;
        return true;
    }
    case '(': {
        if (!need(5, "ESC (")) return false;
        std::size_t n = static_cast<std::size_t>(word(3));
        if (!need(5 + n, "ESC (")) return false;
        pos += 5 + n;
        return true;
    }
    default:
        break;
    }
    unknown(2);
    return true;
}

// GS ( L and GS 8 L: a graphics function with its parameters at head, len bytes of them.
bool Decoder::graphicsCommand(std::size_t head, std::size_t len) {
    if (len < 2) {
        pos += head + len;
        return true;
    }
    unsigned fn = at(head + 1);
    if (fn == 112 && len >= 10) { // store raster graphics in the buffer
        int sx = at(head + 3) == 2 ? 2 : 1;
        int sy = at(head + 4) == 2 ? 2 : 1;
        int w = word(head + 6), h = word(head + 8);
        std::size_t stride = static_cast<std::size_t>((w + 7) / 8);
        std::size_t want = stride * static_cast<std::size_t>(h);
        std::size_t have = len - 10;
        if (want > have) { // the picture claims more rows than the command carries
            note("se ha saltado una imagen mal formada");
            pos += head + len;
            return true;
        }
        Block b;
        b.width = w;
        b.height = h;
        b.scaleX = sx;
        b.scaleY = sy;
        b.bits = std::string(in.substr(pos + head + 10, want));
        graphics = std::move(b);
    } else if (fn == 2 || fn == 50) { // print the buffer
        if (graphics) {
            endPartLine();
            Block g = std::move(*graphics);
            graphics.reset();
            image(g.width, g.height, std::move(g.bits), g.scaleX, g.scaleY, 0);
        }
    } else if (fn == 67 || fn == 69 || fn == 83 || fn == 85) {
        note("las imágenes guardadas en la impresora no se muestran");
    }
    pos += head + len;
    return true;
}

bool Decoder::gs() {
    if (!need(2, "GS")) return false;
    unsigned c = at(1);
    auto one = [&](std::string_view what) -> std::optional<unsigned> {
        if (!need(3, what)) return std::nullopt;
        unsigned v = at(2);
        pos += 3;
        return v;
    };
    switch (c) {
    case '!': {
        auto n = one("GS !");
        if (!n) return false;
        style.width = clampSize(*n >> 4);
        style.height = clampSize(*n);
        return true;
    }
    case 'B': {
        auto n = one("GS B");
        if (!n) return false;
        style.inverse = *n & 1;
        return true;
    }
    case 'h': {
        auto n = one("GS h");
        if (!n) return false;
        barHeight = std::max(1, static_cast<int>(*n));
        return true;
    }
    case 'w': {
        auto n = one("GS w");
        if (!n) return false;
        barModule = std::clamp(static_cast<int>(*n), 1, 6);
        return true;
    }
    case 'H': {
        auto n = one("GS H");
        if (!n) return false;
        unsigned v = *n >= '0' ? *n - '0' : *n;
        static constexpr std::string_view names[] = {"none", "above", "below", "both"};
        if (v <= 3) hri = names[v];
        return true;
    }
    case 'f':
    case 'I':
    case 'T':
    case 'a':
    case 'b':
    case 'r':
    case 'j':
    case '/':
        if (!one("GS")) return false;
        if (c == '/') note("las imágenes guardadas en la impresora no se muestran");
        return true;
    case ':':
        pos += 2;
        return true;
    case 'L':
    case 'W':
    case 'P':
    case '$':
    case '\\': {
        if (!need(4, "GS")) return false;
        int n = word(2);
        if (c == 'L') margin = std::min(n, paper);
        if (c == 'W') areaWidth = n;
        if (c == '$' && n <= area()) x = n;
        pos += 4;
        return true;
    }
    case '^':
        if (!need(5, "GS ^")) return false;
        pos += 5;
        return true;
    case 'g':
        if (!need(6, "GS g")) return false;
        pos += 6;
        return true;
    case 'V': {
        if (!need(3, "GS V")) return false;
        unsigned m = at(2);
        bool withFeed = m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104;
        if (withFeed && !need(4, "GS V")) return false;
        endPartLine();
        if (withFeed && at(3) > 0) {
            Block f;
            f.kind = BlockKind::feed;
            f.height = static_cast<int>(at(3));
            out.blocks.push_back(std::move(f));
        }
        Block b;
        b.kind = BlockKind::cut;
        b.partial = withFeed ? (m == 66 || m == 98 || m == 104) : (m == 1 || m == 49);
        out.blocks.push_back(std::move(b));
        pos += withFeed ? 4 : 3;
        return true;
    }
    case 'k': {
        if (!need(3, "GS k")) return false;
        unsigned m = at(2);
        static constexpr std::string_view names[] = {
            "upca", "upce", "ean13", "ean8", "code39", "itf", "codabar", "code93", "code128"};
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
    case 'v': {
        if (!need(8, "GS v 0")) return false;
        int sx = (at(3) & 1) ? 2 : 1, sy = (at(3) & 2) ? 2 : 1;
        std::size_t wBytes = static_cast<std::size_t>(word(4));
        std::size_t rows = static_cast<std::size_t>(word(6));
        std::size_t bytes = wBytes * rows;
        if (!need(8 + bytes, "GS v 0")) return false;
        endPartLine();
        image(static_cast<int>(wBytes * 8), static_cast<int>(rows),
              std::string(in.substr(pos + 8, bytes)), sx, sy, 0);
        pos += 8 + bytes;
        return true;
    }
    case '*': {
        if (!need(4, "GS *")) return false;
        std::size_t n = static_cast<std::size_t>(at(2)) * at(3) * 8;
        if (!need(4 + n, "GS *")) return false;
        pos += 4 + n;
        return true;
    }
    case '8': {
        if (!need(7, "GS 8 L")) return false;
        std::size_t n = static_cast<std::size_t>(word(3)) | static_cast<std::size_t>(word(5)) << 16;
        if (!need(7 + n, "GS 8 L")) return false;
        if (at(2) == 'L') return graphicsCommand(7, n);
        pos += 7 + n;
        return true;
    }
    case '(': {
        if (!need(5, "GS (")) return false;
        std::size_t n = static_cast<std::size_t>(word(3));
        if (!need(5 + n, "GS (")) return false;
        if (at(2) == 'L') return graphicsCommand(5, n);
        if (at(2) == 'k' && n >= 2) {
            unsigned cn = at(5), fn = at(6);
            std::string_view params = in.substr(pos + 7, n - 2);
            std::string& stored = cn == 49 ? qrData : pdfData;
            if (fn == 80 && !params.empty()) stored = std::string(params.substr(1));
            if (cn == 49 && fn == 67 && !params.empty())
                qrModule =
                    std::clamp(static_cast<int>(static_cast<unsigned char>(params[0])), 1, 16);
            if (cn == 49 && fn == 69 && !params.empty()) {
                unsigned e = static_cast<unsigned char>(params[0]);
                if (e >= 48 && e <= 51) qrEcc = std::string(1, "LMQH"[e - 48]);
            }
            if (cn == 49 && fn == 65 && !params.empty()) {
                unsigned m = static_cast<unsigned char>(params[0]);
                if (m >= 49 && m <= 51) qrModel = m;
            }
            if (cn == 48 && fn == 67 && !params.empty())
                pdfModule =
                    std::clamp(static_cast<int>(static_cast<unsigned char>(params[0])), 1, 8);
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
                }
                out.blocks.push_back(std::move(b));
            } else if (fn == 81) {
                note("solo se muestran los códigos QR y PDF417 entre los de dos dimensiones");
            }
        }
        pos += 5 + n;
        return true;
    }
    default:
        break;
    }
    unknown(2);
    return true;
}

bool Decoder::fs() {
    if (!need(2, "FS")) return false;
    unsigned c = at(1);
    switch (c) {
    case '&':
        note("el modo Kanji no está soportado: se muestran los bytes uno a uno");
        pos += 2;
        return true;
    case '.':
        pos += 2;
        return true;
    case '!':
    case '-':
    case 'C':
    case 'W':
        if (!need(3, "FS")) return false;
        pos += 3;
        return true;
    case 'S':
    case 'p':
        if (!need(4, "FS")) return false;
        if (c == 'p') note("las imágenes guardadas en la impresora no se muestran");
        pos += 4;
        return true;
    case 'q': {
        if (!need(3, "FS q")) return false;
        std::size_t i = 3;
        for (unsigned k = 0; k < at(2); ++k) {
            if (!need(i + 4, "FS q")) return false;
            i += 4 + static_cast<std::size_t>(word(i)) * static_cast<std::size_t>(word(i + 2)) * 8;
        }
        if (!need(i, "FS q")) return false;
        pos += i;
        return true;
    }
    case '(': {
        if (!need(5, "FS (")) return false;
        std::size_t n = static_cast<std::size_t>(word(3));
        if (!need(5 + n, "FS (")) return false;
        pos += 5 + n;
        return true;
    }
    default:
        unknown(2);
        return true;
    }
}

bool Decoder::dle() {
    if (!need(2, "DLE")) return false;
    unsigned c = at(1);
    if (c == 4 || c == 5) { // status requests and real-time requests: nothing printed
        if (!need(3, "DLE")) return false;
        std::size_t n = (c == 4 && (at(2) == 7 || at(2) == 8)) ? 4 : 3;
        if (!need(n, "DLE")) return false;
        pos += n;
        return true;
    }
    if (c == 20) {
        if (!need(3, "DLE DC4")) return false;
        unsigned fn = at(2);
        std::size_t n = fn == 7 ? 6 : fn == 8 ? 10 : 5;
        if (!need(n, "DLE DC4")) return false;
        if (fn == 1) {
            endPartLine();
            Block b;
            b.kind = BlockKind::drawer;
            b.pin = (at(3) & 1) ? 5 : 2;
            out.blocks.push_back(std::move(b));
        }
        pos += n;
        return true;
    }
    // A lone DLE is an ordinary control byte.
    pos += 1;
    return true;
}

void Decoder::run() {
    while (pos < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[pos]);
        bool ok = true;
        switch (b) {
        case 0x1B:
            ok = esc();
            break;
        case 0x1D:
            ok = gs();
            break;
        case 0x1C:
            ok = fs();
            break;
        case 0x10:
            ok = dle();
            break;
        case '\n':
        case '\f':
            endLine();
            ++pos;
            break;
        case '\t':
            tab();
            ++pos;
            break;
        default:
            if (b >= 0x20 && b != 0x7F) put(b);
            ++pos;
        }
        if (!ok) break;
    }
    if (!line.runs.empty()) endLine();
    out.stoppedAt = pos;
}

const char* kindName(BlockKind k) {
    switch (k) {
    case BlockKind::line:
        return "line";
    case BlockKind::image:
        return "image";
    case BlockKind::barcode:
        return "barcode";
    case BlockKind::code2d:
        return "code2d";
    case BlockKind::feed:
        return "feed";
    case BlockKind::cut:
        return "cut";
    case BlockKind::drawer:
        return "drawer";
    }
    return "";
}

} // namespace

Receipt decode(std::string_view bytes, int paperDots) {
    Decoder d;
    d.in = bytes;
    d.paper = paperDots > 0 ? paperDots : paper80;
    d.out.paper = d.paper;
    d.out.size = bytes.size();
    d.run();
    return std::move(d.out);
}

std::string receiptJson(const Receipt& r) {
    Json blocks = Json::array();
    for (const Block& b : r.blocks) {
        Json j = Json::object();
        j["kind"] = kindName(b.kind);
        j["height"] = b.height;
        switch (b.kind) {
        case BlockKind::line: {
            Json runs = Json::array();
            for (const Run& run : b.runs) {
                const Style& s = run.style;
                runs.push_back(Json{{"x", run.x},
                                    {"advance", run.advance},
                                    {"text", run.text},
                                    {"font", std::string(1, s.font)},
                                    {"width", s.width},
                                    {"height", s.height},
                                    {"bold", s.bold || s.doubleStrike},
                                    {"underline", s.underline},
                                    {"inverse", s.inverse}});
            }
            j["runs"] = std::move(runs);
            break;
        }
        case BlockKind::image:
            j["x"] = b.x;
            j["width"] = b.width;
            j["scale_x"] = b.scaleX;
            j["scale_y"] = b.scaleY;
            j["bits"] = base64Encode(b.bits);
            break;
        case BlockKind::barcode:
        case BlockKind::code2d:
            j["type"] = b.type;
            j["data"] = base64Encode(b.data);
            j["align"] = b.align;
            j["left"] = b.left;
            j["area"] = b.area;
            j["module"] = b.module;
            j["placeholder"] = b.placeholder;
            if (b.kind == BlockKind::barcode)
                j["hri"] = b.hri;
            else
                j["ecc"] = b.ecc;
            break;
        case BlockKind::cut:
            j["partial"] = b.partial;
            break;
        case BlockKind::drawer:
            j["pin"] = b.pin;
            break;
        case BlockKind::feed:
            break;
        }
        blocks.push_back(std::move(j));
    }
    Json notes = Json::array();
    for (const auto& n : r.notes)
        notes.push_back(n);
    Json root = Json::object();
    root["paper"] = r.paper;
    root["size"] = r.size;
    root["blocks"] = std::move(blocks);
    root["notes"] = std::move(notes);
    root["unknown"] = r.unknown;
    root["stopped_at"] = r.stoppedAt;
    root["stop_reason"] = r.stopReason;
    return toJson(root);
}

} // namespace tv::receipt
