// What the printers layer reads from outside: the queue script's result file (any bytes, with
// or without a byte-order mark) and the texts folded to ASCII for the test ticket.
#include "core/log.hpp"
#include "platform/platform.hpp"
#include "printers/setup.hpp"
#include "printers/test_ticket.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool printable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (tv::setLogSink([](std::string_view) {}), true);
    static const std::string path =
        "/tmp/tv-fuzz-queue-result-" + std::to_string(::getpid()) + ".json";
    (void)quiet;
    std::string_view in(reinterpret_cast<const char*>(data), size);

    std::string folded = tv::asciiOnly(in);
    // Only printable ASCII comes out, at most three bytes per byte in ("€" is "EUR"), printable
    // ASCII goes through unchanged, and folding twice changes nothing.
    if (!printable(folded) || folded.size() > 3 * in.size()) std::abort();
    if (printable(in) && folded != in) std::abort();
    if (tv::asciiOnly(folded) != folded) std::abort();

    if (!tv::platform::writeFile(path, in, 0600, false)) std::abort();
    tv::Result<> r = tv::readQueueResult(path);
    if (!r && r.error().text.rfind("Windows no dejó crear la impresora: ", 0) != 0) std::abort();
    return 0;
}
