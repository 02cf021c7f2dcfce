// The pure parts of reading CUPS queues, open to tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::platform::linux_cups {

// The port of a queue: the device path for local devices, the whole device URI otherwise.
std::string portFromURI(std::string_view uri);
// printer-state, printer-is-accepting-jobs and printer-state-reasons as Windows status bits.
std::uint32_t statusBits(int state, bool accepting, const std::vector<std::string>& reasons);

} // namespace tv::platform::linux_cups
