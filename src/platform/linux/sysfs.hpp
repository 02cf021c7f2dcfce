// USB printer nodes and serial devices read from sysfs, with the folders as parameters so that
// tests can hand in a made-up tree.
#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace tv::platform::linux_sysfs {

// usbmiscDir: /sys/class/usbmisc; devUsbDir: /dev/usb.
std::vector<USBInterface> usbPrinterNodes(const std::string& usbmiscDir,
                                          const std::string& devUsbDir);
// ttyClassDir: /sys/class/tty; devDir: /dev.
std::vector<SerialEntry> serialDevices(const std::string& ttyClassDir, const std::string& devDir);

} // namespace tv::platform::linux_sysfs
