#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "printers/test_ticket.hpp"
#include "receipt/preview_page.hpp"
#include "receipt/receipt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace tv;
using namespace tv::receipt;

namespace {

// Appended piece by piece: mingw's g++ 12 warns of a false out-of-bounds copy in the one-line
// concatenation once this file's tests are inlined around it.
std::string fixturePath(const std::string& name) {
    std::string path = TV_SOURCE_DIR;
    path += "/tests/fixtures/receipt/";
    path += name;
    return path;
}

std::string trimmed(std::string s) {
    auto b = s.find_first_not_of(' ');
    auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A line's text as it reads on paper: its runs joined, gaps between them as spaces.
std::string lineText(const Block& b) {
    std::string out;
    int x = b.runs.empty() ? 0 : b.runs.front().x;
    for (const Run& r : b.runs) {
        while (x + r.advance <= r.x) {
            out += ' ';
            x += r.advance;
        }
        out += r.text;
        std::size_t chars = 0;
        for (unsigned char c : r.text)
            if ((c & 0xC0) != 0x80) ++chars;
        x = r.x + r.advance * static_cast<int>(chars);
    }
    return out;
}

std::vector<const Block*> ofKind(const Receipt& r, BlockKind k) {
    std::vector<const Block*> out;
    for (const Block& b : r.blocks)
        if (b.kind == k && (k != BlockKind::line || !trimmed(lineText(b)).empty()))
            out.push_back(&b);
    return out;
}

const Json& field(const Json& j, const char* key) {
    static const Json none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

} // namespace

// Each fixture was made by a third-party encoder (tests/fixtures/receipt/make.mjs, and
// make_others.mjs for two more encoders); expected.json and expected_others.json hold what the
// encoder was asked to print.
TEST(Receipt, DecodesWhatTheEncoderWasAskedToPrint) {
    Json expected = Json::object();
    for (const char* list : {"expected.json", "expected_others.json"}) {
        auto text = platform::readFile(fixturePath(list));
        ASSERT_TRUE(text) << list << " missing";
        auto parsed = parseJson(*text);
        ASSERT_TRUE(parsed) << list;
        expected.update(*parsed);
    }
    ASSERT_GE(expected.size(), 12u);
    for (const auto& [name, want] : expected.items()) {
        SCOPED_TRACE(name);
        auto bytes = platform::readFile(fixturePath(name + ".bin"));
        ASSERT_TRUE(bytes);
        Receipt r = decode(*bytes);
        EXPECT_EQ(r.stoppedAt, bytes->size()) << r.stopReason;
        EXPECT_EQ(r.unknown, 0);
        EXPECT_TRUE(r.notes.empty()) << r.notes.front();

        auto lines = ofKind(r, BlockKind::line);
        const Json& wantLines = field(want, "lines");
        ASSERT_EQ(lines.size(), wantLines.is_array() ? wantLines.size() : 0u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Json& w = wantLines[i];
            const Block& got = *lines[i];
            EXPECT_EQ(trimmed(lineText(got)), w["text"].get<std::string>());
            // The style of the line's printed characters (spaces laid out by the encoder aside).
            const receipt::Run* run = nullptr;
            for (const receipt::Run& candidate : got.runs)
                if (!trimmed(candidate.text).empty()) run = &candidate;
            ASSERT_NE(run, nullptr);
            EXPECT_EQ(run->style.bold, w.value("bold", false));
            EXPECT_EQ(run->style.underline, w.value("underline", 0));
            EXPECT_EQ(run->style.inverse, w.value("inverse", false));
            EXPECT_EQ(run->style.width, w.value("width", 1));
            EXPECT_EQ(run->style.height, w.value("height", 1));
            EXPECT_EQ(std::string(1, run->style.font), w.value("font", std::string("A")));
            EXPECT_EQ(run->advance, (run->style.font == 'B' ? 9 : 12) * run->style.width);
        }

        auto images = ofKind(r, BlockKind::image);
        const Json& wantImages = field(want, "images");
        ASSERT_EQ(images.size(), wantImages.is_array() ? wantImages.size() : 0u);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const Block& img = *images[i];
            ASSERT_EQ(img.width, wantImages[i]["width"].get<int>());
            ASSERT_EQ(img.height, wantImages[i]["height"].get<int>());
            int stride = (img.width + 7) / 8;
            for (int y = 0; y < img.height; ++y) {
                std::string row;
                for (int x = 0; x < img.width; ++x)
                    row += (static_cast<unsigned char>(
                                img.bits[static_cast<std::size_t>(y * stride + x / 8)]) &
                            (0x80 >> (x % 8)))
                               ? '#'
                               : '.';
                EXPECT_EQ(row,
                          wantImages[i]["rows"][static_cast<std::size_t>(y)].get<std::string>())
                    << "row " << y;
            }
        }

        std::vector<const Block*> codes = ofKind(r, BlockKind::barcode);
        for (const Block* b : ofKind(r, BlockKind::code2d))
            codes.push_back(b);
        const Json& wantCodes = field(want, "codes");
        ASSERT_EQ(codes.size(), wantCodes.is_array() ? wantCodes.size() : 0u);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const Json& w = wantCodes[i];
            std::string data = codes[i]->data;
            if (codes[i]->type == "code128" && data.starts_with("{B")) data = data.substr(2);
            EXPECT_EQ(codes[i]->type, w["type"].get<std::string>());
            EXPECT_EQ(data, w["data"].get<std::string>());
            EXPECT_EQ(codes[i]->height, w.value("height", codes[i]->height));
            EXPECT_EQ(codes[i]->module, w.value("module", codes[i]->module));
            EXPECT_EQ(codes[i]->ecc, w.value("ecc", codes[i]->ecc));
        }

        std::vector<std::string> cuts;
        for (const Block* b : ofKind(r, BlockKind::cut))
            cuts.push_back(b->partial ? "partial" : "full");
        std::vector<std::string> wantCuts;
        if (field(want, "cuts").is_array()) wantCuts = want["cuts"].get<std::vector<std::string>>();
        EXPECT_EQ(cuts, wantCuts);
        std::vector<int> pins;
        for (const Block* b : ofKind(r, BlockKind::drawer))
            pins.push_back(b->pin);
        std::vector<int> wantPins;
        if (field(want, "pulses").is_array()) wantPins = want["pulses"].get<std::vector<int>>();
        EXPECT_EQ(pins, wantPins);
    }
}

// Hand-made byte strings for what the encoder does not produce: the printer's own layout
// (justification, margins, tabs, positions, wrapping) and the other forms of commands.
TEST(Receipt, LayoutInPrinterDots) {
    struct Case {
        const char* what;
        std::string bytes;
        int paper;
        std::vector<std::pair<int, std::string>> runs; // x and text of every run, in order
    } cases[] = {
        {"centred on 80 mm",
         "\x1b"
         "a\x01"
         "ABCD\n",
         paper80,
         {{(576 - 48) / 2, "ABCD"}}},
        {"right on 58 mm",
         "\x1b"
         "a\x02"
         "AB\n",
         paper58,
         {{384 - 24, "AB"}}},
        {"left margin", std::string("\x1dL\x20\x00", 4) + "A\n", paper80, {{32, "A"}}},
        {"default tabs every 8 columns", "A\tB\n", paper80, {{0, "A"}, {96, "B"}}},
        {"set tabs",
         std::string("\x1b"
                     "D\x03\x0a\x00",
                     5) +
             "A\tB\tC\n",
         paper80,
         {{0, "A"}, {36, "B"}, {120, "C"}}},
        {"absolute position", std::string("\x1b$\x64\x00", 4) + "X\n", paper80, {{100, "X"}}},
        {"relative position backwards",
         std::string("ABC\x1b\\\xf4\xff", 7) + "Z\n",
         paper80,
         {{0, "ABC"}, {24, "Z"}}},
        {"double width advances 24 dots",
         "\x1d!\x10"
         "AB\n",
         paper80,
         {{0, "AB"}}},
        {"wraps at the paper's edge",
         std::string(33, 'x') + "\n",
         paper58,
         {{0, std::string(32, 'x')}, {0, "x"}}},
        {"code page 858 and Spain I set",
         "\x1bt\x13\x1bR\x07"
         "\xd5[\\]\n",
         paper80,
         {{0, "€¡Ñ¿"}}},
        {"WPC1252 and a cut-off UTF-8 text",
         "\x1bt\x10"
         "\x80\xe2\x82\n",
         paper80,
         {{0, "€â‚"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receipt r = decode(c.bytes, c.paper);
        EXPECT_EQ(r.stoppedAt, c.bytes.size());
        std::vector<std::pair<int, std::string>> runs;
        for (const Block& b : r.blocks)
            for (const receipt::Run& run : b.runs)
                runs.emplace_back(run.x, run.text);
        EXPECT_EQ(runs, c.runs);
    }
    Receipt wide = decode("\x1d!\x10"
                          "AB\n");
    ASSERT_EQ(wide.blocks.size(), 1u);
    EXPECT_EQ(wide.blocks[0].runs[0].advance, 24);
    EXPECT_EQ(wide.blocks[0].height, 30); // single height keeps the line spacing
    Receipt tall = decode("\x1d!\x07"
                          "A\n");
    EXPECT_EQ(tall.blocks.at(0).height, 24 * 8);
}

// Every code page ESC t selects, each by a byte whose character differs from its neighbours' (a
// page given another page's table, or a wrong number, fails its row); 0xA4 is € only in Latin-9.
TEST(Receipt, CodePagesByNumber) {
    struct Case {
        unsigned page;
        unsigned char byte;
        std::string printed;
    } cases[] = {
        {0, 0x9E, "₧"},
        {2, 0x9B, "ø"},
        {3, 0x8C, "Ô"},
        {4, 0x86, "¶"},
        {5, 0xAF, "¤"},
        {13, 0x8D, "ı"},
        {14, 0x80, "Α"},
        {15, 0xE1, "α"},
        {16, 0x80, "€"},
        {17, 0x80, "А"},
        {18, 0xA5, "ą"},
        {19, 0xD5, "€"},
        {32, 0xE0, "ض"},
        {33, 0x80, "Ć"},
        {34, 0x80, "ђ"},
        {35, 0x8B, "Ð"},
        {36, 0x80, "א"},
        {37, 0xC7, "ﺍ"},
        {38, 0xA4, "Α"},
        {39, 0xA3, "Ł"},
        {40, 0xA4, "€"},
        {40, 0xBD, "œ"},
        {44, 0xF2, "Ґ"},
        {45, 0xA5, "Ą"},
        {46, 0xC0, "А"},
        {47, 0xA2, "Ά"},
        {48, 0xD0, "Ğ"},
        {49, 0xE0, "א"},
        {50, 0xC7, "ا"},
        {51, 0xC0, "Ą"},
        {52, 0xD5, "Ơ"},
        {53, 0xAF, "Ү"},
        {2, 0xA4, "ñ"},
        {59, 0xA4, "\xEF\xBF\xBD"}, // a page without a table: U+FFFD
        {40, 0x80, "\xEF\xBF\xBD"}, // a C1 control prints nothing readable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ESC t " + std::to_string(c.page) + " byte " + std::to_string(c.byte));
        std::string bytes = "\x1bt";
        bytes += static_cast<char>(c.page);
        bytes += "A";
        bytes += static_cast<char>(c.byte);
        bytes += "\n";
        Receipt r = decode(bytes);
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(lineText(r.blocks[0]), "A" + c.printed);
    }
    // ESC @ brings PC437 back.
    Receipt reset = decode("\x1bt\x28\x1b@\xa4\n");
    EXPECT_EQ(lineText(reset.blocks.at(0)), "ñ");
}

TEST(Receipt, OtherCommandForms) {
    // GS k with its NUL-ended form, HRI below, module 2; GS ( L stored then printed; GS V with
    // feed; ESC d; DLE DC4 pulse on pin 5; a PDF417; an unknown ESC command counted.
    std::string bytes =
        std::string("\x1dH\x02\x1dw\x02\x1dh\x28\x1dk\x02"
                    "4006381333931\0",
                    26) +
        std::string("\x1d(L\x0c\x00\x30\x70\x30\x01\x01\x31\x08\x00\x02\x00\xf0\x0f", 17) +
        std::string("\x1d(L\x02\x00\x30\x32", 7) +
        std::string("\x1d(k\x06\x00\x30\x50\x30"
                    "ABC",
                    11) +
        std::string("\x1d(k\x03\x00\x30\x51\x30", 8) +
        "\x1b"
        "d\x02" +
        std::string("\x10\x14\x01\x01\x03", 5) + "\x1bZ" + std::string("\x1dV\x42\x10", 4);
    Receipt r = decode(bytes);
    EXPECT_EQ(r.stoppedAt, bytes.size()) << r.stopReason;
    EXPECT_EQ(r.unknown, 1);
    ASSERT_EQ(r.blocks.size(), 7u);
    const Block& bar = r.blocks[0];
    EXPECT_EQ(bar.type, "ean13");
    EXPECT_EQ(bar.hri, "below");
    EXPECT_EQ(bar.module, 2);
    EXPECT_EQ(bar.height, 40);
    const Block& img = r.blocks[1];
    EXPECT_EQ(img.kind, BlockKind::image);
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.bits, "\xf0\x0f");
    EXPECT_EQ(r.blocks[2].type, "pdf417");
    EXPECT_EQ(r.blocks[2].data, "ABC");
    EXPECT_EQ(r.blocks[3].kind, BlockKind::feed);
    EXPECT_EQ(r.blocks[3].height, 60);
    EXPECT_EQ(r.blocks[4].kind, BlockKind::drawer);
    EXPECT_EQ(r.blocks[4].pin, 5);
    EXPECT_EQ(r.blocks[5].kind, BlockKind::feed);
    EXPECT_EQ(r.blocks[5].height, 16);
    EXPECT_EQ(r.blocks[6].kind, BlockKind::cut);
    EXPECT_TRUE(r.blocks[6].partial);
}

TEST(Receipt, UnsupportedModesAreNoted) {
    Receipt r = decode("\x1b{\x01\x1bt\x01\x1c&AB\n\x1bt\x63\x80\n");
    EXPECT_EQ(r.notes.size(), 4u);
    ASSERT_FALSE(r.blocks.empty());
    EXPECT_EQ(r.blocks.back().runs.at(0).text, "\xEF\xBF\xBD"); // an unknown table shows U+FFFD
}

// Every prefix of two real receipts (the program's own test ticket, the encoder's QR fixture)
// decodes without reading past its end; a cut-off command is reported where it starts.
TEST(Receipt, EveryPrefixStopsCleanly) {
    std::string ticket = localTestPage("Tienda Ñandú", "CAJA-1", "Tavelo Ticket 58mm",
                                       std::chrono::system_clock::time_point{});
    auto qr = platform::readFile(fixturePath("qr.bin"));
    ASSERT_TRUE(qr);
    for (const std::string& whole : {ticket, *qr}) {
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            std::string prefix = whole.substr(0, n); // its own buffer: ASan sees any over-read
            Receipt r = decode(prefix);
            ASSERT_LE(r.stoppedAt, n);
            if (r.stoppedAt < n) {
                ASSERT_FALSE(r.stopReason.empty()) << n;
                ASSERT_TRUE(prefix[r.stoppedAt] == '\x1b' || prefix[r.stoppedAt] == '\x1d' ||
                            prefix[r.stoppedAt] == '\x1c' || prefix[r.stoppedAt] == '\x10')
                    << n;
            }
            ASSERT_TRUE(parseJson(receiptJson(r))) << n;
        }
    }
    // Declared lengths far beyond the input stop there, without allocating for them.
    for (std::string bad : {std::string("\x1dv0\x00\xff\xff\xff\xff", 8),
                            std::string("\x1d"
                                        "8L\xff\xff\xff\x7f\x30\x70",
                                        9),
                            std::string("\x1b*\x21\xff\xff\x00", 6)}) {
        Receipt r = decode(bad);
        EXPECT_EQ(r.stoppedAt, 0u);
        EXPECT_TRUE(r.blocks.empty());
    }
}

TEST(Receipt, ModelJson) {
    Receipt r =
        decode("\x1b"
               "E\x01<b>\n" +
               std::string("\x1d(k\x05\x00\x31\x50\x30hi", 10) +
               std::string("\x1d(k\x03\x00\x31\x51\x30", 8) + std::string("\x1bp\x00\x19\xfa", 5));
    EXPECT_EQ(
        receiptJson(r),
        R"({"paper":576,"size":30,"blocks":[)"
        R"({"kind":"line","height":30,"runs":[{"x":0,"advance":12,"text":"\u003cb\u003e",)"
        R"("font":"A","width":1,"height":1,"bold":true,"underline":0,"inverse":false}]},)"
        R"({"kind":"code2d","height":0,"type":"qr","data":"aGk=","align":"left","left":0,)"
        R"("area":576,"module":3,"placeholder":false,"ecc":"L"},{"kind":"drawer","height":0,"pin":2}],)"
        R"("notes":[],"unknown":0,"stopped_at":30,"stop_reason":""})");
}

namespace {

// The model in short: one entry per block and note, enough to see where things land. Built by
// appending: g++ 12 for Windows misreports chains of + on strings as overflows.
std::vector<std::string> sketch(const Receipt& r) {
    std::vector<std::string> out;
    for (const Block& b : r.blocks) {
        std::string s;
        auto add = [&s](std::string_view word, int n) {
            s += word;
            s += std::to_string(n);
        };
        switch (b.kind) {
        case BlockKind::line:
            add("line h", b.height);
            for (const receipt::Run& run : b.runs) {
                add(" ", run.x);
                s += ':';
                s += run.text;
            }
            break;
        case BlockKind::image:
            add("image x", b.x);
            add(" h", b.height);
            break;
        case BlockKind::barcode:
        case BlockKind::code2d:
            s = b.type;
            s += b.placeholder ? " box" : " drawn";
            break;
        case BlockKind::feed:
            add("feed ", b.height);
            break;
        case BlockKind::cut:
            s = "cut";
            break;
        case BlockKind::drawer:
            s = "drawer";
            break;
        }
        out.push_back(std::move(s));
    }
    for (const std::string& n : r.notes)
        out.push_back("note: " + n);
    return out;
}

// One 24-dot ESC * band, 48 columns of black, followed by `end`.
std::string band(const std::string& end) {
    return std::string("\x1b*\x21\x30\x00", 5) + std::string(144, '\xff') + end;
}

std::string qrPrint(const std::string& setup, const std::string& data) {
    std::size_t n = data.size() + 3;
    std::string store = std::string("\x1d(k") + static_cast<char>(n & 0xff) +
                        static_cast<char>(n >> 8) + std::string("\x31\x50\x30", 3) + data;
    return setup + store + std::string("\x1d(k\x03\x00\x31\x51\x30", 8);
}

// A PDF417 setting: GS ( k with cn 48, function fn and its parameters.
std::string pdfSet(char fn, const std::string& params) {
    std::string s("\x1d(k");
    s += static_cast<char>(params.size() + 2);
    s += '\0';
    s += '\x30';
    s += fn;
    s += params;
    return s;
}

std::string pdfPrint(const std::string& setup, const std::string& data) {
    return setup + pdfSet('\x50', "\x30" + data) + pdfSet('\x51', "\x30");
}

} // namespace

// Where what a printer would put on paper (or refuse to print) is shown, and the notes it gets.
TEST(Receipt, PrintsWhereThePrinterPrints) {
    const std::string escJ0("\x1bJ\x00", 3), escD1("\x1b"
                                                   "d\x01",
                                                   3);
    const std::string w2("\x1dw\x02", 3), w6("\x1dw\x06", 3);
    const std::string tooWide = "un código más ancho que el área de impresión no se imprime";
    struct Case {
        const char* what;
        std::string bytes;
        int paper;
        std::vector<std::string> want;
    } cases[] = {
        {"bands ended by ESC J stack at the line's start, text after them too",
         std::string("\x1b@\x1b"
                     "a\x01") +
             band(escJ0) + band(escJ0) + band(escJ0) + "ABC\n",
         paper80,
         {"image x264 h24", "image x264 h24", "image x264 h24", "line h30 270:ABC"}},
        {"bands ended by ESC d feed the rest of the line",
         band(escD1) + band(escD1) + "A\n",
         paper80,
         {"image x0 h24", "feed 6", "image x0 h24", "feed 6", "line h30 0:A"}},
        {"ESC d 1 after text feeds one line in all",
         "L2" + escD1 + "L3\n",
         paper80,
         {"line h30 0:L2", "line h30 0:L3"}},
        {"ESC d 3 after text feeds three lines in all",
         "L2\x1b"
         "d\x03"
         "L3\n",
         paper80,
         {"line h90 0:L2", "line h30 0:L3"}},
        {"CODE128 without a code set is not printed",
         std::string("\x1dkI\x0f") + "TKT-2026-000123",
         paper80,
         {"code128 box",
          "note: un CODE128 que no empieza por {A, {B o {C no se imprime como código"}},
        {"16 characters of CODE128 at 2 dots fit on 80 mm",
         w2 + std::string("\x1dkI\x12") + "{BTKT-2026-0001234",
         paper80,
         {"code128 drawn"}},
        {"and not on 58 mm",
         w2 + std::string("\x1dkI\x12") + "{BTKT-2026-0001234",
         paper58,
         {"code128 box", "note: " + tooWide}},
        {"30 characters of CODE128 at 6 dots",
         w6 + std::string("\x1dkI\x20") + "{B" + std::string(30, 'A'),
         paper80,
         {"code128 box", "note: " + tooWide}},
        {"CODE93 lower case takes two symbols a letter: 10 letters at 3 dots are 651 dots",
         std::string("\x1dw\x03\x1dkH\x0a") + "abcdefghij",
         paper80,
         {"code93 box", "note: " + tooWide}},
        {"and 10 capitals are 381",
         std::string("\x1dw\x03\x1dkH\x0a") + "ABCDEFGHIJ",
         paper80,
         {"code93 drawn"}},
        {"an EAN-13 at 6 dots fills 570 of 576 dots",
         w6 + std::string("\x1dk\x02"
                          "4006381333931\0",
                          17),
         paper80,
         {"ean13 drawn"}},
        {"the same EAN-13 on 58 mm",
         w6 + std::string("\x1dk\x02"
                          "4006381333931\0",
                          17),
         paper58,
         {"ean13 box", "note: " + tooWide}},
        {"a QR of 300 bytes with 16-dot modules",
         qrPrint(std::string("\x1d(k\x03\x00\x31\x43\x10", 8), std::string(300, 'x')),
         paper80,
         {"qr box", "note: " + tooWide}},
        {"300 digits take a smaller QR than 300 bytes (numeric mode)",
         qrPrint(std::string("\x1d(k\x03\x00\x31\x43\x0c", 8), std::string(300, '7')),
         paper80,
         {"qr drawn"}},
        {"a PDF417 of 7 columns at 3-dot modules is 564 dots wide",
         pdfPrint(pdfSet('A', "\x07"), "ABC"),
         paper80,
         {"pdf417 drawn"}},
        {"of 8 columns, 615",
         pdfPrint(pdfSet('A', "\x08"), "ABC"),
         paper80,
         {"pdf417 box", "note: " + tooWide}},
        {"of 9 columns truncated, 564",
         pdfPrint(pdfSet('A', "\x09") + pdfSet('F', "\x01"), "ABC"),
         paper80,
         {"pdf417 drawn"}},
        {"columns left to the printer: one column at 8-dot modules is 688 dots",
         pdfPrint(pdfSet('C', "\x08"), "ABC"),
         paper80,
         {"pdf417 box", "note: " + tooWide}},
        {"and at 6-dot modules 516",
         pdfPrint(pdfSet('C', "\x06"), "ABC"),
         paper80,
         {"pdf417 drawn"}},
        {"ESC @ brings back the QR's 3-dot modules and model 2",
         qrPrint(std::string("\x1d(k\x03\x00\x31\x43\x10", 8) +
                     std::string("\x1d(k\x04\x00\x31\x41\x31\x00", 9) + "\x1b@",
                 std::string(300, 'x')),
         paper80,
         {"qr drawn"}},
        {"and the PDF417's",
         pdfPrint(pdfSet('C', "\x08") + "\x1b@", "ABC"),
         paper80,
         {"pdf417 drawn"}},
        {"a QR model 1 is not drawn as model 2",
         qrPrint(std::string("\x1d(k\x04\x00\x31\x41\x31\x00", 9), "hi"),
         paper80,
         {"qr box", "note: los QR modelo 1 y micro QR no se dibujan"}},
        {"a position at the right edge is outside the area",
         std::string("\x1b$\x40\x02X\n", 6),
         paper80,
         {"line h30 0:X"}},
        {"a character past the right edge starts the next line",
         std::string("\x1b$\x3a\x02X\n", 6),
         paper80,
         {"line h30", "line h30 0:X"}},
        {"ESC e prints the line and says the reverse feed is not shown",
         "A\x1b"
         "e\x01"
         "B\n",
         paper80,
         {"line h30 0:A", "line h30 0:B", "note: el retroceso del papel (ESC e) no se muestra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receipt r = decode(c.bytes, c.paper);
        EXPECT_EQ(r.stoppedAt, c.bytes.size()) << r.stopReason;
        EXPECT_EQ(sketch(r), c.want);
    }
}

// The PDF417 settings the page needs to draw the printer's symbol, kept from the last GS ( k of
// each that is in range (a printer ignores the others), and written into the model.
TEST(Receipt, KeepsThePdf417Settings) {
    struct Case {
        const char* what;
        std::string setup;
        int columns, rows, rowHeight, eccLevel, eccRatio;
        bool truncated;
    } cases[] = {
        {"the printer's defaults", "", 0, 0, 9, -1, 1, false},
        {"every setting",
         pdfSet('A', "\x04") + pdfSet('B', "\x0a") + pdfSet('C', "\x02") + pdfSet('D', "\x04") +
             pdfSet('E', "\x30\x35") + pdfSet('F', "\x01"),
         4, 10, 8, 5, 0, true},
        {"the row height follows a module width set after it",
         pdfSet('D', "\x04") + pdfSet('C', "\x02"), 0, 0, 8, -1, 1, false},
        {"a ratio after a level", pdfSet('E', "\x30\x38") + pdfSet('E', "\x31\x28"), 0, 0, 9, -1,
         40, false},
        {"auto columns and rows after fixed ones",
         pdfSet('A', "\x1e") + pdfSet('B', "\x5a") + pdfSet('A', std::string(1, '\0')) +
             pdfSet('B', std::string(1, '\0')),
         0, 0, 9, -1, 1, false},
        {"standard after truncated", pdfSet('F', "\x01") + pdfSet('F', std::string(1, '\0')), 0, 0,
         9, -1, 1, false},
        {"out of range: 31 columns, 2 and 91 rows, row heights 1 and 9, level 9, ratios 0 and 41, "
         "option 2",
         pdfSet('A', "\x05") + pdfSet('B', "\x06") + pdfSet('E', "\x30\x32") + pdfSet('A', "\x1f") +
             pdfSet('B', "\x02") + pdfSet('B', "\x5b") + pdfSet('D', "\x01") + pdfSet('D', "\x09") +
             pdfSet('E', "\x30\x39") + pdfSet('E', std::string("\x31\x00", 2)) +
             pdfSet('E', "\x31\x29") + pdfSet('F', "\x02"),
         5, 6, 9, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receipt r = decode(pdfPrint(c.setup, "ABC"));
        ASSERT_EQ(r.blocks.size(), 1u);
        const Block& b = r.blocks[0];
        EXPECT_EQ(b.type, "pdf417");
        EXPECT_EQ(b.data, "ABC");
        EXPECT_EQ(b.columns, c.columns);
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_EQ(b.rowHeight, c.rowHeight);
        EXPECT_EQ(b.eccLevel, c.eccLevel);
        EXPECT_EQ(b.eccRatio, c.eccRatio);
        EXPECT_EQ(b.truncated, c.truncated);
    }
    Receipt r = decode(pdfPrint(pdfSet('A', "\x04") + pdfSet('F', "\x01"), "hi"));
    EXPECT_EQ(receiptJson(r),
              R"({"paper":576,"size":34,"blocks":[{"kind":"code2d","height":0,"type":"pdf417",)"
              R"("data":"aGk=","align":"left","left":0,"area":576,"module":3,"placeholder":false,)"
              R"("ecc":"","columns":4,"rows":0,"row_height":9,"ecc_level":-1,"ecc_ratio":1,)"
              R"("truncated":true}],"notes":[],"unknown":0,"stopped_at":34,"stop_reason":""})");
}

// GS k data in the forms printers accept, brought to the one the page draws; what they refuse is
// a box with the reason. UPC-E 0425261 stands for UPC-A 04210000526, check digit 4.
// A long input keeps only some receipts' blocks, the newest or those from a given one on, says
// which and how to reach the others, and still reads everything (the state a left-out receipt
// set carries over).
TEST(Receipt, OnlySomeReceiptsOfALongInputAreKept) {
    const std::string cut = "\x1dV\x01";
    struct Case {
        std::string bytes;
        std::size_t keep;
        std::optional<std::size_t> from;
        std::vector<std::string> kept;
        std::size_t leftOut, after;
    };
    // The centring set in the third receipt carries over to the fourth.
    const std::string four = "A\n" + cut + "B\n" + cut +
                             std::string("\x1b"
                                         "a\x01",
                                         3) +
                             "C\n" + cut + "D\n";
    for (const Case& c : std::vector<Case>{
             {four,
              2,
              std::nullopt,
              {"line h30 282:C", "cut", "line h30 282:D",
               "note: se muestran los tickets 3 a 4 de 4",
               "note: los anteriores se ven con -from 1"},
              2,
              0},
             {four,
              9,
              std::nullopt,
              {"line h30 0:A", "cut", "line h30 0:B", "cut", "line h30 282:C", "cut",
               "line h30 282:D"},
              0,
              0},
             {"A\n" + cut + "B\n" + cut,
              1,
              std::nullopt,
              {"line h30 0:B", "cut", "note: se muestran los tickets 2 a 2 de 2",
               "note: los anteriores se ven con -from 1"},
              1,
              0},
             // From the second: the window in the middle, the receipt after the last cut outside.
             {four,
              2,
              1,
              {"line h30 0:B", "cut", "line h30 282:C", "cut",
               "note: se muestran los tickets 2 a 3 de 4",
               "note: los anteriores se ven con -from 1",
               "note: los siguientes se ven con -from 4"},
              1,
              1},
             {four,
              2,
              3,
              {"line h30 282:D", "note: se muestran los tickets 4 a 4 de 4",
               "note: los anteriores se ven con -from 2"},
              3,
              0},
             {four,
              1,
              0,
              {"line h30 0:A", "cut", "note: se muestran los tickets 1 a 1 de 4",
               "note: los siguientes se ven con -from 2"},
              0,
              3},
             {four,
              2,
              4,
              {"note: el fichero tiene 4 tickets; no se muestra ninguno",
               "note: los anteriores se ven con -from 3"},
              4,
              0},
         }) {
        SCOPED_TRACE(c.keep);
        SCOPED_TRACE(c.from.value_or(99));
        Receipt r = decode(c.bytes, paper80, c.keep, c.from);
        EXPECT_EQ(sketch(r), c.kept);
        EXPECT_EQ(r.receipts, c.bytes == four ? 4u : 2u);
        EXPECT_EQ(r.receiptsLeftOut, c.leftOut);
        EXPECT_EQ(r.receiptsAfter, c.after);
    }
    // Thousands of receipts: the blocks kept stay those of the newest, or of the window asked.
    std::string many;
    for (int i = 0; i < 5000; ++i) { // piece by piece: mingw's g++ 12 warns wrongly on a + chain
        many += 'T';
        many += std::to_string(i);
        many += '\n';
        many += cut;
    }
    for (auto [from, first] :
         {std::pair<std::optional<std::size_t>, std::string>{std::nullopt, "T4997"},
          {2500, "T2500"}}) {
        Receipt r = decode(many, paper80, 3, from);
        EXPECT_EQ(r.receipts, 5000u);
        ASSERT_EQ(ofKind(r, BlockKind::line).size(), 3u);
        EXPECT_EQ(lineText(*ofKind(r, BlockKind::line).front()), first);
    }
}

TEST(Receipt, BarcodesInTheFormsPrintersAccept) {
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        std::string data; // empty: drawn as a box
        std::string note;
    } cases[] = {
        {"CODE93 with lower case",
         "\x1dkH\x03"
         "abc",
         "abc", ""},
        {"CODE39 with its own stars", "\x1dk\x04*AB*" + nul, "AB", ""},
        {"CODE39 with its own stars, counted form", "\x1dkE\x04*AB*", "AB", ""},
        {"CODE39 without stars",
         "\x1dk\x04"
         "AB" +
             nul,
         "AB", ""},
        {"UPC-E of 6 digits",
         "\x1dk\x01"
         "425261" +
             nul,
         "04252614", ""},
        {"UPC-E of 7 digits",
         "\x1dkB\x07"
         "0425261",
         "04252614", ""},
        {"UPC-E of 8 digits",
         "\x1dkB\x08"
         "04252614",
         "04252614", ""},
        {"UPC-E as 11 digits of UPC-A",
         "\x1dkB\x0b"
         "04210000526",
         "04252614", ""},
        {"UPC-E as 12 digits of UPC-A",
         "\x1dkB\x0c"
         "042100005264",
         "04252614", ""},
        {"UPC-A ending in 000dd",
         "\x1dkB\x0b"
         "01230000045",
         "01234531", ""},
        {"UPC-A ending in 0000d",
         "\x1dkB\x0b"
         "01234000005",
         "01234543", ""},
        {"UPC-A ending in 0000 and 5-9",
         "\x1dkB\x0b"
         "01234500007",
         "01234572", ""},
        {"CODE39 with lower case",
         "\x1dkE\x02"
         "ab",
         "", "un CODE39 con caracteres que no tiene (minúsculas, * dentro) no se imprime"},
        {"CODE39 with a star inside",
         "\x1dkE\x05"
         "*A*B*",
         "", "un CODE39 con caracteres que no tiene (minúsculas, * dentro) no se imprime"},
        {"CODE93 with a byte above 127",
         "\x1dkH\x02"
         "A\xd1",
         "", "un CODE93 con bytes por encima de 127 no se imprime"},
        {"UPC-E with a wrong check digit",
         "\x1dkB\x08"
         "04252615",
         "", "un UPC-E con el dígito de control equivocado no se imprime"},
        {"UPC-A without the zeros UPC-E leaves out",
         "\x1dkB\x0b"
         "01234567890",
         "", "un UPC-A que no se puede comprimir no se imprime como UPC-E"},
        {"UPC-E with number system 1",
         "\x1dkB\x07"
         "1425261",
         "", "un UPC-E que no empieza por 0 no se imprime"},
        {"UPC-E of 9 digits",
         "\x1dkB\x09"
         "042526140",
         "", "un UPC-E que no tiene 6, 7, 8, 11 o 12 cifras no se imprime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receipt r = decode(c.bytes);
        EXPECT_EQ(r.stoppedAt, c.bytes.size()) << r.stopReason;
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].placeholder, c.data.empty());
        if (!c.data.empty()) {
            EXPECT_EQ(r.blocks[0].data, c.data);
        }
        EXPECT_EQ(r.notes, c.note.empty() ? std::vector<std::string>{} : std::vector{c.note});
    }
}

// What -preview refuses before decoding: other documents by their signature, and binary data
// with no command in it. Receipts, pictures in them and plain text pass.
TEST(Preview, RefusesWhatIsPlainlyNotEscPos) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // empty: accepted
    } cases[] = {
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16),
         "es una imagen PNG, no un ticket en ESC/POS"},
        {"PDF", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "es un documento PDF, no un ticket en ESC/POS"},
        {"ZIP", std::string("PK\x03\x04\x14\0\0\0", 8),
         "es un archivo comprimido ZIP, no un ticket en ESC/POS"},
        {"zeros", std::string(4096, '\0'),
         "no parece un ticket en ESC/POS (no lleva ninguna orden y casi nada de texto)"},
        {"empty", "", ""},
        {"text without commands",
         "Hola \xa4"
         "and\xa3\n",
         ""},
        {"a picture with its command",
         std::string("\x1dv0\x00\x02\x00\x02\x00\x01\x02\x03\x04", 12), ""},
        {"a receipt of the program's own",
         localTestPage("Tienda", "CAJA-1", "Tavelo Ticket 58mm",
                       std::chrono::system_clock::time_point{}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = checkPreviewInput(c.bytes);
        EXPECT_EQ(got ? std::string() : got.error().text, c.error);
    }
}
