// ESC/POS bytes to the receipt model: text, styles and layout in printer dots, and the loop over
// the commands, which hands images and codes to their own files.
#include "receipt/decoder.hpp"

#include <algorithm>
#include <optional>

namespace tv::receipt {

namespace detail {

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

std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

int clampSize(unsigned n) {
    return static_cast<int>(std::min(n & 7u, 7u)) + 1;
}

} // namespace

void Decoder::reset() {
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
    // The two-dimensional codes' settings and the data stored for them last until ESC @ too.
    qrModule = defaultModule;
    qrEcc.assign(1, 'L'); // = "L" here: mingw's g++ 12 warns wrongly (-Wstringop-overflow)
    qrModel = 50;
    qrData.clear();
    pdfModule = defaultModule;
    pdfColumns = 0;
    pdfRows = 0;
    pdfRowHeight = 3;
    pdfEccLevel = -1;
    pdfEccRatio = 1;
    pdfTruncated = false;
    pdfData.clear();
}

// Ends the current line: places its runs by justification and adds it with its feed.
void Decoder::endLine(std::optional<int> feed) {
    int tallest = tallestOnLine(), width = 0;
    for (const Run& r : line.runs)
        width = std::max(width, r.x + r.advance * static_cast<int>(utf8Length(r.text)));
    int shift = margin;
    if (align == "center") shift += std::max(0, (area() - width) / 2);
    if (align == "right") shift += std::max(0, area() - width);
    for (Run& r : line.runs)
        r.x += shift;
    int advance = feed ? *feed : std::max(spacing, tallest);
    if (line.runs.empty() && bandHeight > 0 && !feed) advance = std::max(0, spacing - bandHeight);
    line.kind = BlockKind::line;
    line.height = advance;
    out.blocks.push_back(std::move(line));
    line = Block{};
    x = 0;
    bandHeight = 0;
}

int Decoder::tallestOnLine() const {
    int tallest = 0;
    for (const Run& r : line.runs)
        tallest = std::max(tallest, (r.style.font == 'B' ? 17 : 24) * r.style.height);
    return tallest;
}

int Decoder::advance() const {
    int base = style.font == 'B' ? 9 : 12;
    return (base + charSpacing) * style.width;
}

void Decoder::put(unsigned char b) {
    char32_t c = printedChar(b, upper, intl);
    int adv = advance();
    // A character that does not fit goes to the next line, also after a bare position.
    if (x + adv > area() && (x > 0 || !line.runs.empty())) endLine();
    if (line.runs.empty() || line.runs.back().style != style || line.runs.back().advance != adv ||
        line.runs.back().x + adv * static_cast<int>(utf8Length(line.runs.back().text)) != x)
        line.runs.push_back(Run{x, adv, {}, style});
    appendUtf8(line.runs.back().text, c);
    x += adv;
}

void Decoder::tab() {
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
        cut(std::move(b));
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
    case '*':
        return bitImage();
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
        cut(std::move(b));
        pos += withFeed ? 4 : 3;
        return true;
    }
    case 'k':
        return barcode();
    case 'v':
        return rasterImage();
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
        if (at(2) == 'k' && n >= 2) code2d(n);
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
    finish();
}

void Decoder::cut(Block b) {
    out.blocks.push_back(std::move(b));
    cutEnds.push_back(out.blocks.size());
    if (from) {
        keepInWindow();
        return;
    }
    // Trimmed in batches, so that each block is moved at most once on average.
    if (keep != allReceipts && cutEnds.size() > 2 * keep + 8) leaveOut(keep, false);
}

void Decoder::keepInWindow() {
    std::size_t index = out.receiptsLeftOut + cutEnds.size() - 1 + out.receiptsAfter;
    if (index >= *from && index < *from + keep) return;
    std::size_t start = cutEnds.size() > 1 ? cutEnds[cutEnds.size() - 2] : 0;
    out.blocks.resize(start);
    cutEnds.pop_back();
    ++(index < *from ? out.receiptsLeftOut : out.receiptsAfter);
}

void Decoder::leaveOut(std::size_t most, bool trailing) {
    std::size_t kept = cutEnds.size() + (trailing ? 1 : 0);
    if (kept <= most) return;
    std::size_t drop = kept - most;
    std::size_t end = cutEnds[drop - 1];
    out.blocks.erase(out.blocks.begin(), out.blocks.begin() + static_cast<std::ptrdiff_t>(end));
    cutEnds.erase(cutEnds.begin(), cutEnds.begin() + static_cast<std::ptrdiff_t>(drop));
    for (std::size_t& e : cutEnds)
        e -= end;
    out.receiptsLeftOut += drop;
}

void Decoder::finish() {
    bool trailing = out.blocks.size() > (cutEnds.empty() ? 0 : cutEnds.back());
    if (trailing && from) {
        // What follows the last cut is one more receipt, inside the window or not.
        cutEnds.push_back(out.blocks.size());
        keepInWindow();
        trailing = false;
    }
    if (keep != allReceipts && !from) leaveOut(keep, trailing);
    out.receipts = out.receiptsLeftOut + cutEnds.size() + (trailing ? 1 : 0) + out.receiptsAfter;
    if (out.receiptsLeftOut == 0 && out.receiptsAfter == 0) return;
    std::size_t shown = out.receipts - out.receiptsLeftOut - out.receiptsAfter;
    if (shown == 0) {
        note("el fichero tiene " + std::to_string(out.receipts) +
             " tickets; no se muestra ninguno");
    } else {
        std::size_t first = out.receiptsLeftOut + 1, last = out.receiptsLeftOut + shown;
        note("se muestran los tickets " + std::to_string(first) + " a " + std::to_string(last) +
             " de " + std::to_string(out.receipts));
    }
    // -from with the number of the first receipt to show reaches the others.
    if (out.receiptsLeftOut > 0)
        note("los anteriores se ven con -from " +
             std::to_string(out.receiptsLeftOut + 1 - std::min(out.receiptsLeftOut, keep)));
    if (out.receiptsAfter > 0)
        note("los siguientes se ven con -from " +
             std::to_string(out.receipts - out.receiptsAfter + 1));
}

} // namespace detail

Receipt decode(std::string_view bytes, int paperDots, std::size_t keepReceipts,
               std::optional<std::size_t> firstReceipt) {
    detail::Decoder d;
    d.in = bytes;
    d.paper = paperDots > 0 ? paperDots : paper80;
    d.keep = std::max<std::size_t>(keepReceipts, 1);
    d.from = firstReceipt;
    d.out.paper = d.paper;
    d.out.size = bytes.size();
    d.run();
    return std::move(d.out);
}

} // namespace tv::receipt
