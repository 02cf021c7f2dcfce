// A print target that writes to a plain file, for tests that check the bytes printed: the path
// itself on Linux; on Windows a COM port name mapped onto the file.
#pragma once

#include <string>

namespace tv::test {

// Creates the file (empty) and returns the target that writes to it.
std::string fileTarget(const std::string& path);

} // namespace tv::test
