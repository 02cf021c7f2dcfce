// The search order for the embedded browser's runtime.
#include "shell/webview_runtime.hpp"

#include <algorithm>
#include <charconv>

namespace tv {

namespace {

const char* const runtimeDll = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct Channel {
    const char* guid;
    const char* name;
};
// Stable first, then the preview channels from the most to the least settled.
const Channel channels[] = {
    {"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "estable"},
    {"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "beta"},
    {"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", "dev"},
    {"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "canary"},
};

std::string join(std::string dir, const std::string& rest) {
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    return dir + (rest.starts_with('\\') ? "" : "\\") + rest;
}

std::optional<std::vector<unsigned long>> versionParts(const std::string& v) {
    std::vector<unsigned long> parts;
    const char* p = v.data();
    const char* end = p + v.size();
    while (p < end) {
        unsigned long n = 0;
        auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc{}) return std::nullopt;
        parts.push_back(n);
        p = next;
        if (p == end) break;
        if (*p != '.' || p + 1 == end) return std::nullopt;
        ++p;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

} // namespace

bool versionLess(const std::string& a, const std::string& b) {
    auto pa = versionParts(a), pb = versionParts(b);
    if (!pb) return false;
    if (!pa) return true;
    return *pa < *pb;
}

std::optional<RuntimeLocation> findWebViewRuntime(const RuntimeProbe& probe) {
    auto runtimeIn = [&](const std::string& folder, int kind,
                         std::string source) -> std::optional<RuntimeLocation> {
        if (folder.empty()) return std::nullopt;
        std::string dll = join(folder, runtimeDll);
        if (!probe.fileExists(dll)) return std::nullopt;
        return RuntimeLocation{RuntimeLocation::Kind::runtime, dll, kind, std::move(source)};
    };

    if (!probe.programFolder.empty()) {
        std::string loader = join(probe.programFolder, "WebView2Loader.dll");
        if (probe.fileExists(loader))
            return RuntimeLocation{RuntimeLocation::Kind::loader, loader, 0, "WebView2Loader.dll"};
    }
    // A folder set on purpose (a fixed-version runtime); one that holds no runtime is passed
    // over rather than leaving the shop without a window.
    if (auto r = runtimeIn(probe.env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), 1,
                           "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"))
        return r;
    for (const Channel& c : channels) {
        for (bool machine : {true, false}) {
            std::string key =
                std::string("SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + c.guid;
            std::string source =
                std::string("ClientState ") + c.name + (machine ? " (equipo)" : " (usuario)");
            if (auto r = runtimeIn(probe.registry(machine, key, "EBWebView"), 0, source)) return r;
        }
    }
    for (bool machine : {true, false}) {
        std::string key =
            std::string("SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + channels[0].guid;
        std::string version = probe.registry(machine, key, "pv");
        std::string location = probe.registry(machine, key, "location");
        if (version.empty() || location.empty() || version == "0.0.0.0") continue;
        if (auto r = runtimeIn(join(location, version), 0,
                               machine ? "Clients (equipo)" : "Clients (usuario)"))
            return r;
    }
    for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        std::string root = probe.env(base);
        if (root.empty()) continue;
        std::string app = join(root, "Microsoft\\EdgeWebView\\Application");
        std::vector<std::string> versions = probe.subfolders(app);
        std::sort(versions.begin(), versions.end(),
                  [](const std::string& a, const std::string& b) { return versionLess(b, a); });
        for (const std::string& v : versions) {
            if (!versionParts(v)) continue;
            if (auto r = runtimeIn(join(app, v), 0, "carpeta estándar")) return r;
        }
    }
    return std::nullopt;
}

} // namespace tv
