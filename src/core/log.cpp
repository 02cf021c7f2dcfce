// The log.
#include "core/log.hpp"

#include "core/text.hpp"

#include <cstdlib>
#include <mutex>

namespace tv {

namespace {
std::mutex logMu;
platform::AppendFile logFile;
std::function<void(std::string_view)> logSink;
} // namespace

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::chrono::system_clock::now());
    line += ' ';
    line += message;
    line += '\n';
    std::lock_guard lock(logMu);
    if (logSink) {
        logSink(line);
        return;
    }
    if (!logFile.isOpen() || !logFile.write(line)) platform::writeStderr(line);
}

void setLogFile(platform::AppendFile file) {
    std::lock_guard lock(logMu);
    logFile = std::move(file);
}

void setLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMu);
    logSink = std::move(sink);
}

void fatal(const std::string& message) {
    logLine(message);
    platform::showError(message);
    std::exit(1);
}

} // namespace tv
