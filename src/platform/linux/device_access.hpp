// Why this user may not write to a device node, and what to do about it: Debian-like systems
// give printer ports to the group lp and serial lines to the group dialout.
#pragma once

#include <string>
#include <string_view>

namespace tv::platform::linux_access {

// The group that owns device nodes named like this path's last part: "lp" for printer ports
// (lp0), "dialout" for serial lines (ttyS0, ttyUSB0, ttyACM0); empty for any other name.
std::string deviceGroup(std::string_view path);

// The advice for a failure err (an errno value) to open path for writing as user: empty unless
// err is a refusal of permission.
std::string accessHint(std::string_view path, int err, std::string_view user);
// The same advice for the user this process runs as.
std::string hintForThisUser(std::string_view path, int err);

} // namespace tv::platform::linux_access
