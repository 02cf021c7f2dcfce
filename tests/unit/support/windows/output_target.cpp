// Print targets on Windows under Wine: COM ports backed by pty pairs, made by the test runner
// (tests/e2e/wine_com.py) and named in TV_TEST_COM_PORTS as "COM200=Z:\...\com200.bin;...". The
// bytes pass through the pty asynchronously, so a marker written behind them through the same
// port tells when all of them have arrived.
#include "support/output_target.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "printers/print.hpp"
#include "support/wait.hpp"

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tv::test {
namespace {

std::vector<std::pair<std::string, std::string>> ports() {
    std::vector<std::pair<std::string, std::string>> out;
    std::string list = platform::getEnv("TV_TEST_COM_PORTS");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (auto eq = item.find('='); eq != std::string::npos)
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

// Writes a marker through the port and returns what arrived before it since `capture.taken`.
std::string drain(OutputCapture& capture) {
    std::string marker = "\n[tv-drain " + randomHex(8) + "]\n";
    if (auto w = writeCOM(capture.target, marker); !w)
        throw std::runtime_error("marker not written: " + w.error().text);
    std::string got;
    bool arrived = waitFor(
        [&] {
            auto r = platform::readFile(capture.file);
            got = r && r->size() > capture.taken ? r->substr(capture.taken) : std::string();
            return got.find(marker) != std::string::npos;
        },
        std::chrono::seconds(60));
    if (!arrived) throw std::runtime_error("the bytes of " + capture.target + " did not arrive");
    got.resize(got.find(marker));
    capture.taken += got.size() + marker.size();
    return got;
}

} // namespace

OutputCapture captureOutput(const std::string&) {
    static const auto all = ports();
    static std::atomic<std::size_t> next{0};
    if (all.empty())
        throw std::runtime_error(
            "no COM ports for printing tests: run through tests/e2e/wine_com.py");
    const auto& [name, file] = all[next++ % all.size()];
    OutputCapture capture{name, file};
    auto r = platform::readFile(file);
    capture.taken = r ? r->size() : 0;
    drain(capture); // whatever an earlier test left in flight is not this test's output
    return capture;
}

std::string printedTo(OutputCapture& capture) {
    return drain(capture);
}

std::string missingDevice(const std::string&) {
    return "COM199";
}

} // namespace tv::test
