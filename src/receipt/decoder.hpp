// The ESC/POS decoder's state and steps, shared by the files of its concerns: text, layout and
// the command loop (escpos.cpp), images (images.cpp), codes (codes.cpp). Internal to the receipt
// decoder: a cursor over the input that only moves forward and never past the end.
#pragma once

#include "receipt/code_pages.hpp"
#include "receipt/receipt.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::receipt::detail {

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
    int qrModule = defaultModule;
    std::string qrEcc = "L";
    unsigned qrModel = 50; // 49 model 1, 50 model 2, 51 micro QR
    std::string qrData;
    int pdfModule = defaultModule;
    int pdfColumns = 0;
    int pdfRows = 0;
    int pdfRowHeight = 3; // times the module width
    int pdfEccLevel = -1;
    int pdfEccRatio = 1;
    bool pdfTruncated = false;
    std::string pdfData;
    // The graphics buffer of GS ( L / GS 8 L, printed by its print function.
    std::optional<Block> graphics;

    // Only `keep` receipts keep their blocks: the newest ones, or with `from` those from that
    // one (counted from 0) on. cutEnds holds the index in out.blocks just past each cut still
    // there.
    std::size_t keep = allReceipts;
    std::optional<std::size_t> from;
    std::vector<std::size_t> cutEnds;
    void cut(Block b);
    // Keeps the receipt that has just ended (its cut the last in cutEnds) when it is inside the
    // window; else drops its blocks and counts it before or after the window.
    void keepInWindow();
    // Drops the oldest receipts' blocks until at most `most` receipts are left (the trailing
    // receipt after the last cut counts when trailing is set).
    void leaveOut(std::size_t most, bool trailing);
    void finish();

    // The line being built.
    Block line;
    int x = 0;          // dots from the start of the print area
    int bandHeight = 0; // an ESC * band already placed on this line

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

    // Whether n bytes of the command are there; if not, decoding stops and says where.
    bool need(std::size_t n, std::string_view what) {
        if (left() >= n) return true;
        out.stopReason = "orden incompleta al final: " + std::string(what);
        return false;
    }

    void unknown(std::size_t n) {
        ++out.unknown;
        pos += n;
    }

    // Text, layout and the command loop (escpos.cpp). Commands return false when the input
    // ends inside them.
    void run();
    bool esc();
    bool gs();
    bool fs();
    bool dle();
    void reset();
    void endLine(std::optional<int> feed = std::nullopt);
    // Before anything that prints on a line of its own (images, codes, cuts).
    void endPartLine() {
        if (!line.runs.empty()) endLine();
    }
    int tallestOnLine() const;
    int advance() const;
    void put(unsigned char b);
    void tab();

    // Images (images.cpp).
    void image(int width, int rows, std::string bits, int sx, int sy, int atX);
    bool bitImage();    // ESC *
    bool rasterImage(); // GS v 0
    bool graphicsCommand(std::size_t head, std::size_t len);

    // Codes (codes.cpp).
    Block codeBlock(std::string type, std::string data);
    void refuseIfTooWide(Block& b, int width);
    bool barcode();             // GS k
    void code2d(std::size_t n); // GS ( k
    void pdf417Setting(unsigned fn, std::string_view params);
};

} // namespace tv::receipt::detail
