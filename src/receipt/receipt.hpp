// The receipt model: what a printer would put on paper for a stream of ESC/POS bytes, laid out in
// printer dots for one paper width. Pure: no platform, no I/O. The page and the -preview file
// draw it; decode never reads past its input and always ends (every step consumes input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::receipt {

constexpr int paper80 = 576; // dots across 80 mm paper at 203 dpi
constexpr int paper58 = 384;

struct Style {
    char font = 'A'; // 'A' (12 x 24 dots) or 'B' (9 x 17)
    int width = 1;   // character size multipliers, 1-8
    int height = 1;
    bool bold = false;
    bool doubleStrike = false;
    int underline = 0; // dots: 0, 1 or 2
    bool inverse = false;
    bool operator==(const Style&) const = default;
};

// Characters of one style placed one after another from x, each advance dots wide.
struct Run {
    int x = 0;
    int advance = 12;
    std::string text; // UTF-8
    Style style;
};

enum class BlockKind { line, image, barcode, code2d, feed, cut, drawer };

// One thing down the paper, in order. Only the members of its kind are meaningful.
struct Block {
    BlockKind kind = BlockKind::line;
    int height = 0; // dots the paper advances: a line's feed, an image's rows, a feed
    // line
    std::vector<Run> runs;
    // image: rows of packed bits, most significant bit leftmost, (width + 7) / 8 bytes a row
    int x = 0;
    int width = 0;
    int scaleX = 1, scaleY = 1;
    std::string bits;
    // barcode and code2d: placed by align inside [left, left + area)
    std::string align = "left";
    int left = 0;
    int area = 0;
    std::string type; // "ean13", "code128", ... "qr", "pdf417"
    std::string data; // the bytes the code carries
    int module = 0;   // narrow bar or module width in dots
    std::string hri;  // barcode text: "none", "above", "below", "both"
    std::string ecc;  // QR: "L", "M", "Q", "H"
    // PDF417 as the printer was set for it: data columns and rows (0: the printer picks them),
    // row height in dots, error correction by level (0-8) or, when eccLevel is -1, by a share of
    // the data codewords (eccRatio tenths), truncated form.
    int columns = 0;
    int rows = 0;
    int rowHeight = 0;
    int eccLevel = -1;
    int eccRatio = 0;
    bool truncated = false;
    // A code the printer would not print as sent: drawn as a framed box, with a note saying why.
    bool placeholder = false;
    // cut
    bool partial = false;
    // drawer
    int pin = 2;
};

struct Receipt {
    int paper = paper80;
    std::size_t size = 0;
    std::vector<Block> blocks;
    // Short Spanish sentences about what the preview cannot show as printed, each once.
    std::vector<std::string> notes;
    int unknown = 0; // commands not known, skipped
    // Where decoding stopped before the end, and why (stoppedAt == size: it read everything).
    std::size_t stoppedAt = 0;
    std::string stopReason;
    // Receipts (paper between two cuts, and what follows the last) in the input, and how many of
    // the first and of the last ones are not in blocks because only some were kept.
    std::size_t receipts = 0;
    std::size_t receiptsLeftOut = 0;
    std::size_t receiptsAfter = 0;
};

// keepReceipts: only this many receipts keep their blocks, the newest ones or, with
// firstReceipt, those from that one on (counted from 0), with notes saying which and how to see
// the others; a long input (a day of printing) costs memory for those only, and is still read
// whole.
inline constexpr std::size_t allReceipts = static_cast<std::size_t>(-1);
Receipt decode(std::string_view bytes, int paperDots = paper80,
               std::size_t keepReceipts = allReceipts,
               std::optional<std::size_t> firstReceipt = std::nullopt);

// The model as compact JSON (see docs/receipt-preview.md).
std::string receiptJson(const Receipt& r);

} // namespace tv::receipt
