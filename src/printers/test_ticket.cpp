// The test ticket and its ASCII folding.
#include "printers/test_ticket.hpp"

#include "platform/platform.hpp"
#include "printers/print.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace tv {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (b(i + k) & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    static constexpr std::array<std::uint32_t, 5> least = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

std::string asciiOnly(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> table = {{
        {"á", "a"},
        {"Á", "A"},
        {"é", "e"},
        {"É", "E"},
        {"í", "i"},
        {"Í", "I"},
        {"ó", "o"},
        {"Ó", "O"},
        {"ú", "u"},
        {"Ú", "U"},
        {"ñ", "n"},
        {"Ñ", "N"},
        {"ü", "u"},
        {"€", "EUR"},
    }};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = utf8Length(text, i);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        std::string_view ch = text.substr(i, n);
        i += n;
        if (n == 1) {
            unsigned char c = static_cast<unsigned char>(ch[0]);
            out += (c >= 32 && c <= 126) ? ch[0] : '?';
            continue;
        }
        std::string_view to = "?";
        for (const auto& [from, repl] : table)
            if (ch == from) to = repl;
        out += to;
    }
    return out;
}

std::string localTestPage(std::string_view business, std::string_view computer,
                          std::string_view target) {
    return localTestPage(business, computer, target, std::chrono::system_clock::now());
}

std::string localTestPage(std::string_view business, std::string_view computer,
                          std::string_view target, std::chrono::system_clock::time_point now) {
    platform::LocalTime t = platform::localTime(now);
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d", t.day, t.month, t.year, t.hour,
                  t.minute);
    std::string b;
    b += "\x1b@";
    // PC850, for the accent of the closing line; 0xA0 is "á" in PC437 too, a printer's usual
    // default, so a printer that ignores the selection still prints it right.
    b += "\x1bt\x02";
    b += "\x1b"
         "a\x01";
    b += "\x1b!0";
    b += "TAVELO VARNO\n";
    b += std::string("\x1b!\x00", 3);
    b += "Prueba desde este ordenador\n\n";
    b += std::string("\x1b"
                     "a\x00",
                     3);
    b += "Negocio:   " + asciiOnly(business) + "\n";
    b += "Equipo:    " + asciiOnly(computer) + "\n";
    b += "Impresora: " + asciiOnly(target) + "\n";
    b += "Fecha:     " + std::string(date) + "\n\n";
    b += "\x1b"
         "a\x01";
    b += "Si lees esto, la impresora\nest\xa0 bien conectada.\n";
    b += "\x1b"
         "d\x04";
    // Back to the printer's own settings (its code page above all): the jobs that follow are
    // sent as they come, and not every sender starts with a reset.
    b += "\x1b@";
    return b;
}

Result<> printTestTicket(App& app, std::string* sent) {
    std::string org, agent, target;
    {
        std::lock_guard lock(app.mu);
        org = app.cfg.OrgName;
        agent = app.cfg.AgentName;
        target = app.cfg.Printer;
    }
    std::string page = localTestPage(org, agent, target);
    Result<> printed = print(app, page, "Tavelo prueba");
    if (sent) *sent = std::move(page);
    return printed;
}

} // namespace tv
