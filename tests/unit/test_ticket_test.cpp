#include "platform/platform.hpp"
#include "printers/test_ticket.hpp"

#include <gtest/gtest.h>

using namespace tv;

namespace {

// The instant whose local time reads year-month-day hour:minute.
std::chrono::system_clock::time_point localAt(int y, unsigned m, unsigned d, int h, int min) {
    using namespace std::chrono;
    sys_days day = year(y) / month(m) / ::std::chrono::day(d);
    auto asUTC = system_clock::time_point(day) + hours(h) + minutes(min);
    return asUTC - seconds(platform::localTime(asUTC).offsetSeconds);
}

} // namespace

TEST(AsciiOnly, FoldingTable) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"Peña Café €", "Pena Cafe EUR"},
        {"Müller Ütil", "Muller ?til"},
        {"áéíóúñü ÁÉÍÓÚÑ", "aeiounu AEIOUN"},
        {"Caja\n1\tB", "Caja?1?B"},
        {"Ω-Kasse", "?-Kasse"},
        {"ç", "?"},
        {"a\xFF"
         "b\xC3",
         "a?b?"},                    // stray bytes, one "?" each
        {"\xE2\x82", "??"},          // a cut-off euro sign
        {"\xF0\x9F\x98\x80!", "?!"}, // one character outside the table
        {"~ ", "~ "},
        {std::string_view("\x7f\0", 2), "??"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asciiOnly(c.in), c.out) << c.in;
}

TEST(LocalTestPage, ExactBytes) {
    std::string page =
        localTestPage("Peña Café", "Caja\n2", "Tavelo Ticket 58mm", localAt(2025, 3, 4, 9, 5));
    std::string nul(1, '\0');
    std::string want = "\x1b@"
                       "\x1bt\x02"
                       "\x1b"
                       "a\x01"
                       "\x1b!0"
                       "TAVELO VARNO\n"
                       "\x1b!" +
                       nul +
                       "Prueba desde este ordenador\n\n"
                       "\x1b"
                       "a" +
                       nul +
                       "Negocio:   Pena Cafe\n"
                       "Equipo:    Caja?2\n"
                       "Impresora: Tavelo Ticket 58mm\n"
                       "Fecha:     04/03/2025 09:05\n\n"
                       "\x1b"
                       "a\x01"
                       "Si lees esto, la impresora\nest\xa0 bien conectada.\n"
                       "\x1b"
                       "d\x04"
                       "\x1b@";
    EXPECT_EQ(page, want);
}

TEST(LocalTestPage, EmptyNamesAndEveningClock) {
    std::string page = localTestPage("", "", "", localAt(2025, 3, 14, 21, 5));
    EXPECT_NE(page.find("Negocio:   \nEquipo:    \nImpresora: \nFecha:     14/03/2025 21:05\n\n"),
              std::string::npos);
}
