// USB printer nodes and serial devices read from sysfs, with the folders as parameters so that
// tests can hand in a made-up tree.
#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace tv::platform::linux_sysfs {

// A printer's name for the staff from its maker and model: either alone when the other is
// missing, the model alone when it already begins with the maker.
std::string makerAndModel(const std::string& maker, const std::string& model);

// usbmiscDir: /sys/class/usbmisc; devUsbDir: /dev/usb. The description is the maker and model
// from the IEEE 1284 device ID the printer reports (the usblp driver's ieee1284_id), else from
// the USB device's own strings.
std::vector<USBInterface> usbPrinterNodes(const std::string& usbmiscDir,
                                          const std::string& devUsbDir);
// ttyClassDir: /sys/class/tty; devDir: /dev.
std::vector<SerialEntry> serialDevices(const std::string& ttyClassDir, const std::string& devDir);

} // namespace tv::platform::linux_sysfs
