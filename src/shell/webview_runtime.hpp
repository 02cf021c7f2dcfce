// Where the embedded browser's runtime is looked for, in order: a pure function over what the
// system answers, so the order can be checked without Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// What the search may ask of the system. Every answer is UTF-8; an empty text means missing.
struct RuntimeProbe {
    // The folder the program runs from.
    std::string programFolder;
    std::function<std::string(const std::string& name)> env;
    // A text value under HKEY_LOCAL_MACHINE (machine true) or HKEY_CURRENT_USER, read from the
    // 32-bit view of the registry, where the runtime's updater writes.
    std::function<std::string(bool machine, const std::string& key, const std::string& name)>
        registry;
    std::function<bool(const std::string& path)> fileExists;
    // The names of the folders inside a folder.
    std::function<std::vector<std::string>(const std::string& path)> subfolders;
};

struct RuntimeLocation {
    enum class Kind { loader, runtime };
    Kind kind = Kind::runtime;
    // The loader DLL, or the runtime's EmbeddedBrowserWebView.dll.
    std::string dll;
    // 0 for an installed runtime, 1 for a fixed-version folder (the runtime's own entry wants it).
    int runtimeKind = 0;
    // Which rule found it, for the log.
    std::string source;
};

// The first runtime found: the SDK's loader beside the program; the folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; the version folder the updater records (stable channel,
// machine-wide then per user, then the preview channels); the older version record; the
// standard install folders (highest version first).
std::optional<RuntimeLocation> findWebViewRuntime(const RuntimeProbe& probe);

// Version folder names ("130.0.2849.80") compared number by number; a name that is not dotted
// numbers sorts below every version.
bool versionLess(const std::string& a, const std::string& b);

} // namespace tv
