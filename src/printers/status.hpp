// Printer status: whether the configured print target can print now, in one Spanish sentence.
#pragma once

#include "core/app.hpp"
#include "printers/devices.hpp"

#include <string>

namespace tv {

// Asks the system anew about target (a queue name or a serial port); changes nothing.
PrinterStatus checkPrinter(const std::string& target, const DeviceSource& src = systemDevices());

// Re-checks the configured target with no lock held, stores the result in app.printer and
// notifies, whether or not it changed.
void refreshPrinter(App& app, const DeviceSource& src = systemDevices());

} // namespace tv
