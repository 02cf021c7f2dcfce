// Characters a printer prints for bytes: the code pages ESC t selects (their upper halves) and
// the international sets ESC R selects (twelve places of the lower half).
#pragma once

#include <span>
#include <string_view>

namespace tv::receipt {

struct CodePage {
    int number;            // n of ESC t n
    std::string_view name; // as printers' manuals list it: "PC858", "ISO8859-15"
    const char16_t* upper; // bytes 0x80-0xFF; U+FFFD where the page has no printable character
};

// Every code page the preview shows, by ascending number (generated at build time).
std::span<const CodePage> codePages();

// The upper half of page `number`, or null when the preview has no table for it.
const char16_t* codePageUpper(unsigned number);

constexpr unsigned intlSetCount = 13; // ESC R 0 (USA) to 12 (Latin America)

// The character byte `b` prints as under code page `upper` (null: unknown, U+FFFD) and
// international set `intl` (below intlSetCount).
char32_t printedChar(unsigned char b, const char16_t* upper, unsigned intl);

} // namespace tv::receipt
