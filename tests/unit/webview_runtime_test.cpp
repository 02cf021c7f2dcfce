// Where the browser runtime is looked for: a fake system answers, the order decides.
#include "shell/webview_runtime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tv;

namespace {

const std::string stable = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::string beta = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const std::string canary = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
const std::string dll = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct FakeSystem {
    std::map<std::string, std::string> env;
    // "M|key|name" or "U|key|name"
    std::map<std::string, std::string> reg;
    std::set<std::string> files;
    std::map<std::string, std::vector<std::string>> folders;

    void clientState(bool machine, const std::string& channel, const std::string& folder) {
        reg[std::string(machine ? "M" : "U") + "|SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" +
            channel + "|EBWebView"] = folder;
    }
    RuntimeProbe probe() const {
        RuntimeProbe p;
        p.programFolder = "C:\\Prog\\Tavelo Varno";
        p.env = [this](const std::string& n) {
            auto it = env.find(n);
            return it == env.end() ? std::string() : it->second;
        };
        p.registry = [this](bool machine, const std::string& key, const std::string& name) {
            auto it = reg.find(std::string(machine ? "M" : "U") + "|" + key + "|" + name);
            return it == reg.end() ? std::string() : it->second;
        };
        p.fileExists = [this](const std::string& f) { return files.contains(f); };
        p.subfolders = [this](const std::string& f) {
            auto it = folders.find(f);
            return it == folders.end() ? std::vector<std::string>() : it->second;
        };
        return p;
    }
};

// Every place a runtime may be, each with its DLL present.
FakeSystem everywhere() {
    FakeSystem s;
    s.files.insert("C:\\Prog\\Tavelo Varno\\WebView2Loader.dll");
    s.env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\Fixed\\";
    s.files.insert("D:\\Fixed" + dll);
    s.clientState(true, stable, "C:\\PF86\\EdgeWebView\\Application\\130.0.1.2");
    s.files.insert("C:\\PF86\\EdgeWebView\\Application\\130.0.1.2" + dll);
    s.clientState(false, stable, "C:\\Users\\u\\EdgeWebView\\Application\\131.0.1.2");
    s.files.insert("C:\\Users\\u\\EdgeWebView\\Application\\131.0.1.2" + dll);
    s.clientState(true, beta, "C:\\Beta\\132.0.0.1");
    s.files.insert("C:\\Beta\\132.0.0.1" + dll);
    s.clientState(false, canary, "C:\\Canary\\133.0.0.1");
    s.files.insert("C:\\Canary\\133.0.0.1" + dll);
    const std::string clients = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + stable;
    s.reg["M|" + clients + "|pv"] = "120.0.0.1";
    s.reg["M|" + clients + "|location"] = "C:\\Old";
    s.files.insert("C:\\Old\\120.0.0.1" + dll);
    s.env["ProgramFiles(x86)"] = "C:\\Program Files (x86)";
    const std::string app = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
    s.folders[app] = {"99.0.0.1", "SetupMetrics", "100.0.0.9", "100.0.0.10"};
    s.files.insert(app + "\\100.0.0.10" + dll);
    s.files.insert(app + "\\100.0.0.9" + dll);
    return s;
}

} // namespace

TEST(WebViewRuntime, EachPlaceIsTakenOnlyWhenTheOnesBeforeItAreMissing) {
    // Take the places away one at a time: each step finds the next one.
    struct Step {
        std::string source, dll;
        int kind;
        std::function<void(FakeSystem&)> remove; // what to take away for the next step
    };
    const std::string app = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
    std::vector<Step> steps = {
        {"WebView2Loader.dll", "C:\\Prog\\Tavelo Varno\\WebView2Loader.dll", 0,
         [](FakeSystem& s) { s.files.erase("C:\\Prog\\Tavelo Varno\\WebView2Loader.dll"); }},
        {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\Fixed" + dll, 1,
         [](FakeSystem& s) { s.files.erase("D:\\Fixed" + dll); }},
        {"ClientState estable (equipo)", "C:\\PF86\\EdgeWebView\\Application\\130.0.1.2" + dll, 0,
         [](FakeSystem& s) { s.clientState(true, stable, ""); }},
        {"ClientState estable (usuario)", "C:\\Users\\u\\EdgeWebView\\Application\\131.0.1.2" + dll,
         0,
         [](FakeSystem& s) {
             s.files.erase("C:\\Users\\u\\EdgeWebView\\Application\\131.0.1.2" + dll);
         }},
        {"ClientState beta (equipo)", "C:\\Beta\\132.0.0.1" + dll, 0,
         [](FakeSystem& s) { s.clientState(true, beta, ""); }},
        {"ClientState canary (usuario)", "C:\\Canary\\133.0.0.1" + dll, 0,
         [](FakeSystem& s) { s.clientState(false, canary, ""); }},
        {"Clients (equipo)", "C:\\Old\\120.0.0.1" + dll, 0,
         [](FakeSystem& s) { s.files.erase("C:\\Old\\120.0.0.1" + dll); }},
        // The highest version by number, not by text.
        {"carpeta estándar", app + "\\100.0.0.10" + dll, 0,
         [app](FakeSystem& s) { s.files.erase(app + "\\100.0.0.10" + dll); }},
        {"carpeta estándar", app + "\\100.0.0.9" + dll, 0,
         [app](FakeSystem& s) { s.files.erase(app + "\\100.0.0.9" + dll); }},
    };
    FakeSystem sys = everywhere();
    for (const Step& step : steps) {
        auto found = findWebViewRuntime(sys.probe());
        ASSERT_TRUE(found) << step.source;
        EXPECT_EQ(found->source, step.source);
        EXPECT_EQ(found->dll, step.dll) << step.source;
        EXPECT_EQ(found->runtimeKind, step.kind) << step.source;
        EXPECT_EQ(found->kind, step.source == "WebView2Loader.dll"
                                   ? RuntimeLocation::Kind::loader
                                   : RuntimeLocation::Kind::runtime);
        step.remove(sys);
    }
    EXPECT_FALSE(findWebViewRuntime(sys.probe())) << "nothing left";
}

TEST(WebViewRuntime, NothingInstalledFindsNothing) {
    FakeSystem empty;
    EXPECT_FALSE(findWebViewRuntime(empty.probe()));
}

TEST(WebViewRuntime, VersionsCompareAsNumbers) {
    EXPECT_TRUE(versionLess("100.0.0.9", "100.0.0.10"));
    EXPECT_FALSE(versionLess("100.0.0.10", "100.0.0.9"));
    EXPECT_TRUE(versionLess("SetupMetrics", "1.0.0.0"));
    EXPECT_FALSE(versionLess("1.0.0.0", "SetupMetrics"));
    EXPECT_FALSE(versionLess("1.2", "1.2"));
}
