// Printer queue setup: find the ticket printer, or create the queue for it on a free USB port.
#pragma once

#include "core/json.hpp"
#include "platform/platform.hpp"
#include "printers/devices.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct SetupResult {
    std::string Target;
    bool Created = false;
    std::string Message;
    bool operator==(const SetupResult&) const = default;
};
Json setupResultJson(const SetupResult& r);

// What installer mode writes for the setup program to show: the result's message, or the failure
// with one full stop however the error ends, and where to try again.
std::string installerResultText(const Result<SetupResult>& outcome);

// How queue creation runs its tools. The default runs them for real; tests hand in a fake.
struct QueueRunner {
    platform::QueueTool tool = platform::QueueTool::powershell;
    std::function<bool()> elevated;
    std::function<Result<int>(const std::vector<std::string>& argv, std::string* output)> run;
    std::function<Result<>(const std::string& program, const std::string& parameters,
                           std::chrono::milliseconds limit)>
        runElevated;
    // Whether the spooler answers now (a Linux shop may have no CUPS at all).
    std::function<bool()> spoolerRunning;
    // An installed program's full path; empty when it is missing.
    std::function<std::string(const std::string&)> findProgram;
};
const QueueRunner& systemQueueRunner();

// Decides and, when needed, creates the queue. Stores nothing.
Result<SetupResult> setupPrinter(const DeviceSource& src = systemDevices(),
                                 const QueueRunner& runner = systemQueueRunner());

// Creates our queue on port, or points the existing one of that name at it.
Result<> createQueue(const std::string& port, bool elevated,
                     const QueueRunner& runner = systemQueueRunner());

// The outcome written by the queue script.
Result<> readQueueResult(const std::string& path);

// The queue script's text (without the byte-order mark) for a port and a result file path.
std::string queueScript(std::string_view port, std::string_view resultPath);
// text inside a PowerShell single-quoted string: every quotation mark PowerShell takes as a
// single quote is doubled.
std::string psSingleQuoted(std::string_view text);

} // namespace tv
