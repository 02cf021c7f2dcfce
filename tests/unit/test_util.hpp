// Small fixtures shared by the unit tests.
#pragma once

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tv::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir() {
        path = platform::joinPath(platform::tempDir(), "tv-test-" + randomHex(6));
        std::filesystem::create_directories(std::filesystem::u8path(path));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(path), ec);
    }
    std::string file(const std::string& name) const { return platform::joinPath(path, name); }
};

// Collects log lines (without their time stamps) while alive.
struct LogCapture {
    std::mutex mu;
    std::vector<std::string> lines;
    LogCapture() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(mu);
            std::string msg(line.substr(20));
            if (!msg.empty() && msg.back() == '\n') msg.pop_back();
            lines.push_back(msg);
        });
    }
    ~LogCapture() { setLogSink({}); }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return lines;
    }
};

} // namespace tv::test
