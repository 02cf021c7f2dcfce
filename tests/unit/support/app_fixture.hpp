// An App with its data folder in a temporary folder, for tests of the service link and printing.
#pragma once

#include "core/app.hpp"
#include "platform/platform.hpp"
#include "support/output_target.hpp"
#include "test_util.hpp"

#include <memory>
#include <string>

namespace tv::test {

struct AppFixture {
    TempDir dir;
    std::unique_ptr<App> app;
    OutputCapture out;

    explicit AppFixture(const std::string& server = "http://127.0.0.1:9",
                        const std::string& token = "tok") {
        Config cfg;
        cfg.Token = token;
        if (!token.empty()) {
            cfg.AgentID = "ag_1";
            cfg.AgentName = "Caja 1";
            cfg.OrgName = "Tienda";
        }
        app = std::make_unique<App>(cfg, dir.file("config.json"), "ui", "ipc", server);
    }
    // Points the printer at a fresh target whose output printed() reads back.
    void printToFile(const std::string& name = "out.bin") {
        out = captureOutput(dir.file(name));
        std::lock_guard lock(app->mu);
        app->cfg.Printer = out.target;
    }
    // What was printed since the last call (all of it: it waits for bytes still in flight).
    std::string printed() { return printedTo(out); }
    std::string configText() const {
        auto r = platform::readFile(app->cfgPath);
        return r ? *r : std::string();
    }
};

} // namespace tv::test
