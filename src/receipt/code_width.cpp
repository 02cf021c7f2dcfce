// Widths of codes as printers lay them out: module counts per symbology, QR versions by capacity,
// PDF417 by its columns.
#include "receipt/code_width.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

namespace tv::receipt {

namespace {

// Data codewords of model 2 QR versions 1-40, per error correction level (ISO/IEC 18004).
constexpr std::array<std::array<short, 40>, 4> qrDataCodewords = {{
    {19,   34,   55,   80,   108,  136,  156,  194,  232,  274,  324,  370,  428,  461,
     523,  589,  647,  721,  795,  861,  932,  1006, 1094, 1174, 1276, 1370, 1468, 1531,
     1631, 1735, 1843, 1955, 2071, 2191, 2306, 2434, 2566, 2702, 2812, 2956},
    {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
     415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
     1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334},
    {13,  22,  34,   48,   62,   76,   88,   110,  132,  154,  180,  206, 244, 261,
     295, 325, 367,  397,  445,  485,  512,  568,  614,  664,  718,  754, 808, 871,
     911, 985, 1033, 1115, 1171, 1231, 1286, 1354, 1426, 1502, 1582, 1666},
    {9,   16,  26,  36,  46,  60,  66,  86,   100,  122,  140,  158, 180, 197,
     223, 253, 283, 313, 341, 385, 406, 442,  464,  514,  538,  596, 628, 661,
     701, 745, 793, 845, 901, 961, 986, 1054, 1096, 1142, 1222, 1276},
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isQrAlphanumeric(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') ||
           std::string_view(" $%*+-./:").find(c) != std::string_view::npos;
}

// Bits the data takes in the densest single mode it allows, at a version band's count widths.
long qrBits(std::string_view data, int version) {
    long n = static_cast<long>(data.size());
    int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    if (std::all_of(data.begin(), data.end(), isDigit)) {
        static constexpr int count[] = {10, 12, 14};
        return 4 + count[band] + 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
    }
    if (std::all_of(data.begin(), data.end(), isQrAlphanumeric)) {
        static constexpr int count[] = {9, 11, 13};
        return 4 + count[band] + 11 * (n / 2) + 6 * (n % 2);
    }
    static constexpr int count[] = {8, 16, 16};
    return 4 + count[band] + 8 * n;
}

// Symbols between CODE128's start and check symbols; the code-set switches, shifts, FNC
// and "{{" are one symbol each, as is every byte (a digit pair in code set C).
int code128Symbols(std::string_view data) {
    int symbols = 0;
    for (std::size_t i = 2; i < data.size(); ++symbols)
        i += (data[i] == '{' && i + 1 < data.size()) ? 2 : 1;
    return symbols;
}

// CODE93 symbols for the data: one for each of its 43 characters, a shift and a letter for every
// other byte (lower case, controls and the rest of ASCII).
int code93Symbols(std::string_view data) {
    constexpr std::string_view own = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    int symbols = 0;
    for (char c : data.substr(0, 4096))
        symbols += own.find(c) == std::string_view::npos ? 2 : 1;
    return symbols;
}

} // namespace

bool code128HasCodeSet(std::string_view data) {
    return data.size() >= 2 && data[0] == '{' &&
           (data[1] == 'A' || data[1] == 'B' || data[1] == 'C');
}

int barcodeWidth(std::string_view type, std::string_view data, int module) {
    int n = static_cast<int>(std::min<std::size_t>(data.size(), 4096));
    int modules = 0;
    if (type == "ean13" || type == "upca")
        modules = 95;
    else if (type == "ean8")
        modules = 67;
    else if (type == "upce")
        modules = 51;
    else if (type == "code128")
        modules = code128HasCodeSet(data) ? 11 * (code128Symbols(data) + 2) + 13 : 0;
    else if (type == "code93")
        modules = 9 * (code93Symbols(data) + 4) + 1; // start, two check characters, stop, end bar
    else if (type == "code39")
        modules = 13 * (n + 2) - 1; // 3 wide + 6 narrow elements and a gap, with the stars
    else if (type == "itf")
        modules = 7 * n + 8; // 2 wide + 3 narrow per digit, start and stop patterns
    else if (type == "codabar")
        modules = 10 * n - 1; // the start and stop letters are in the data
    return modules * module;
}

int qrWidth(std::string_view data, char ecc, int module) {
    std::size_t level = std::string_view("LMQH").find(ecc);
    if (level == std::string_view::npos) level = 0;
    for (int v = 1; v <= 40; ++v)
        if (qrBits(data, v) <= 8L * qrDataCodewords[level][static_cast<std::size_t>(v - 1)])
            return (17 + 4 * v) * module;
    return INT_MAX;
}

int pdf417Width(int columns, int module, bool truncated) {
    int codewords = std::max(columns, 1) + (truncated ? 2 : 3); // data, start, row indicators
    return (17 * codewords + (truncated ? 1 : 18)) * module;
}

} // namespace tv::receipt
