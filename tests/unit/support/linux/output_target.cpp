// File print targets on Linux: a "/" path is written directly.
#include "support/output_target.hpp"

#include "platform/platform.hpp"

namespace tv::test {

std::string fileTarget(const std::string& path) {
    (void)platform::writeFile(path, "", 0600);
    return path;
}

} // namespace tv::test
