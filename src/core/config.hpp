// config.json: everything the agent remembers across runs.
#pragma once

#include "platform/platform.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// One drawer opening awaiting upload to the service.
struct DrawerLog {
    std::chrono::system_clock::time_point At;
    std::string Reason;
    bool operator==(const DrawerLog&) const = default;
};

struct Config {
    std::string Server;
    std::string TokenEnc;
    std::string Token; // never written to the file
    std::string AgentID;
    std::string AgentName;
    std::string OrgName;
    std::string Printer;
    std::int64_t DrawerPin = 0;
    bool SetupDone = false;
    bool PrinterManual = false;
    std::vector<DrawerLog> PendingDrawerLogs;
};

constexpr std::size_t maxPendingDrawerLogs = 500;

// Never fails: what cannot be read gives an empty record (see the log for why). A file that was
// read but is not a configuration is first copied beside itself, to config.json.ilegible-<time>.
Config loadConfig(const std::string& path);
// loadConfig's work once the file has been read; sets *unreadable when the text is no
// configuration.
Config configFromText(std::string_view text, bool* unreadable = nullptr);
// Writes path + ".tmp", flushes it to disk, then renames it over path. Empties TokenEnc and
// fills it again from Token.
Result<> saveConfig(const std::string& path, Config& cfg);

// The text of config.json for a record whose TokenEnc is already set.
std::string configText(const Config& cfg);

Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view sealed);

} // namespace tv
