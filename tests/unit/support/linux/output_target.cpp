// File print targets on Linux: a "/" path is written directly, so the bytes are there at once.
#include "support/output_target.hpp"

#include "platform/platform.hpp"

#include <algorithm>

namespace tv::test {

OutputCapture captureOutput(const std::string& path) {
    (void)platform::writeFile(path, "", 0600);
    return {path, path};
}

std::string printedTo(OutputCapture& capture) {
    auto r = platform::readFile(capture.file);
    if (!r) return "<no file>";
    std::string got = r->substr(std::min(capture.taken, r->size()));
    capture.taken = r->size();
    return got;
}

std::string missingDevice(const std::string& path) {
    return path;
}

} // namespace tv::test
