// A print target whose output a test reads back: a plain file written directly on Linux; on
// Windows (the tests run under Wine) a COM port backed by a pty whose other end the test runner
// copies into a file (tests/e2e/wine_com.py names the ports in TV_TEST_COM_PORTS).
#pragma once

#include <cstddef>
#include <string>

namespace tv::test {

struct OutputCapture {
    std::string target; // what the printer is set to
    std::string file;   // where the bytes land
    std::size_t taken = 0;
};

// A fresh target whose output starts empty (`path` is the file used where the target is a file).
OutputCapture captureOutput(const std::string& path);

// What the target received since the last call, once all of it has arrived. Call it while nothing
// else writes to the target.
std::string printedTo(OutputCapture& capture);

// A target that names a device that does not exist.
std::string missingDevice(const std::string& path);

} // namespace tv::test
