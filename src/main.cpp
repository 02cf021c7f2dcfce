// The entry and start-up: the one place that knows every subsystem and wires them together.
#include "core/app.hpp"
#include "core/config.hpp"
#include "core/ipc.hpp"
#include "core/log.hpp"
#include "core/options.hpp"
#include "core/program_watch.hpp"
#include "core/text.hpp"
#include "localapi/routes.hpp"
#include "localapi/server.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"
#include "printers/devices.hpp"
#include "printers/setup.hpp"
#include "receipt/preview_page.hpp"
#include "service/heartbeat.hpp"
#include "service/job_loop.hpp"
#include "shell/ui.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

using namespace tv;

static_assert(versionText == TV_PROJECT_VERSION, "the version text must be the project's");

namespace {

// The base URL of the service when neither config.json nor -server says otherwise.
constexpr const char* builtInServerURL = "https://app.tavelo.es";

// Installer mode: set the printer up, write the outcome to the named file, end.
int installerMode(const std::string& resultPath) {
    (void)platform::writeFile(resultPath, installerResultText(setupPrinter()), 0644);
    return 0;
}

// Exit statuses of -quit-running, read by the setup program and the uninstaller.
constexpr int quitNoneRunning = 0;
constexpr int quitEnded = 3;
constexpr int quitStillRunning = 4;
constexpr int quitOtherProgram = 5;

const std::string portTakenReason =
    "el puerto " + std::to_string(localPort) + " lo usa otro programa";

// How long the setup program waits for a running agent to end: it stops its loops and gives open
// requests 2 seconds, so this leaves room for a slow machine.
constexpr auto quitLimit = std::chrono::seconds(20);

// Asks the agent that owns the port to quit and waits for its process to end. Like installer
// mode it makes no data folder and no log file.
int quitRunningMode(const std::string& dataDir) {
    switch (askRunningToQuit(platform::joinPath(dataDir, "ipc.key"), quitLimit)) {
    case QuitOutcome::noneRunning:
        return quitNoneRunning;
    case QuitOutcome::ended:
        return quitEnded;
    case QuitOutcome::otherProgram:
        platform::writeStderr(portTakenReason + "\n");
        return quitOtherProgram;
    case QuitOutcome::stillRunning:
        break;
    }
    platform::writeStderr("Tavelo Varno sigue en marcha y no se ha cerrado\n");
    return quitStillRunning;
}

// Something that is not an agent of this program holds the port, so this start cannot serve the
// page: say so where the shop looks (the log, and a box or a notification unless the start is
// headless), also at log-on, where a silent end would leave the shop without printing.
int portTakenByAnotherProgram(bool windowed) {
    logLine("no se puede arrancar: " + portTakenReason);
    if (windowed)
        tellCannotStart("Tavelo Varno no puede abrirse porque otro programa de este ordenador "
                        "está usando el puerto " +
                        std::to_string(localPort) +
                        ", que Tavelo Varno necesita. Reinicia el ordenador y vuelve a "
                        "abrirlo; si vuelve a pasar, hay que cerrar ese otro programa.");
    return 1;
}

// After the package manager updated the program, the run goes on in the new version as a log-on
// start would (the open page finds the new run by itself). Returns only when that failed.
int goOnInNewVersion(bool background, std::vector<std::string> args) {
    if (!background) args.insert(args.begin(), "-background");
    auto restarted = platform::restartProgram(args);
    logLine("no se pudo arrancar la versión nueva: " + restarted.error().text);
    return 1;
}

} // namespace

// Preview mode: the receipt in an ESC/POS file drawn as FILE.html beside it; nothing else starts.
static int previewMode(const std::string& path, const std::string& fromText) {
    std::optional<std::size_t> from;
    if (!fromText.empty()) {
        std::size_t n = 0;
        const char* end = fromText.data() + fromText.size();
        auto [stop, ec] = std::from_chars(fromText.data(), end, n);
        if (ec != std::errc{} || stop != end || fromText.size() > 9 || n == 0) {
            platform::writeStderr("-from espera el número de un ticket (el primero es el 1), no " +
                                  fromText + "\n");
            return 2;
        }
        from = n - 1;
    }
    auto bytes = platform::readRegularFile(path, receipt::maxPreviewFile);
    if (!bytes) {
        platform::writeStderr("No se pudo leer " + path + ": " + bytes.error().text + "\n");
        return 1;
    }
    if (auto checked = receipt::checkPreviewInput(*bytes); !checked) {
        platform::writeStderr("No se muestra " + path + ": " + checked.error().text + "\n");
        return 1;
    }
    std::string out = path + ".html";
    std::string title = path.substr(path.find_last_of("/\\") + 1);
    auto page = receipt::previewPage(*bytes, title, from);
    if (!page) {
        platform::writeStderr("No se muestra " + path + ": " + page.error().text + "\n");
        return 1;
    }
    if (auto written = platform::replaceFile(out, *page, 0644); !written) {
        platform::writeStderr("No se pudo escribir " + out + ": " + written.error().text + "\n");
        return 1;
    }
    std::string done = out + "\n";
    std::fwrite(done.data(), 1, done.size(), stdout);
    return 0;
}

int main(int argc, char** argv) {
    platform::returnLargeBlocksOnFree();
    platform::limitHeaps();
    // 1. Command line.
    const std::vector<std::string> args = platform::commandLine(argc, argv);
    auto parsed = parseOptions(args);
    if (parsed.exitCode == 0) {
        std::fwrite(parsed.message.data(), 1, parsed.message.size(), stdout);
        return 0;
    }
    if (parsed.exitCode > 0) {
        platform::writeStderr(parsed.message);
        return parsed.exitCode;
    }
    const Options& opt = parsed.options;

    // 2. Installer mode: no data folder, no log file, no port.
    if (!opt.setupPrinter.empty()) return installerMode(opt.setupPrinter);
    if (!opt.preview.empty()) return previewMode(opt.preview, opt.from);
    if (!opt.from.empty()) {
        platform::writeStderr("-from solo vale junto con -preview\n");
        return 2;
    }

    std::string dataDir = opt.dataDir.empty() ? platform::defaultDataDir() : opt.dataDir;
    if (opt.quitRunning) return quitRunningMode(dataDir);

    // 3-5. Data folder and log.
    if (auto made = platform::makeDirs(dataDir, 0700); !made)
        fatal("No se pudo crear la carpeta de datos: " + made.error().text);
    if (auto log =
            platform::AppendFile::open(platform::joinPath(dataDir, "tavelo-varno.log"), 0600))
        setLogFile(std::move(*log));
    logLine("Tavelo Varno " + std::string(versionText) + " arrancando (" +
            std::string(platform::osWord()) + "/" + std::string(platform::archWord()) + ")");

    // 6-7. The port is the single-instance claim.
    std::string keyPath = platform::joinPath(dataDir, "ipc.key");
    auto listener = platform::listenLoopback(localPort);
    if (!listener) {
        // A log-on start asks nothing of the running agent, but must still know that it is one.
        if (opt.background) {
            if (!agentHoldsPort()) return portTakenByAnotherProgram(!opt.noTray);
            logLine("ya hay un Tavelo Varno en marcha: este arranque termina");
            return 0;
        }
        if (askRunningToShow(keyPath)) {
            logLine("ya hay un Tavelo Varno en marcha: se le pide que se muestre");
            return 0;
        }
        return portTakenByAnotherProgram(!opt.noTray);
    }

    // 8-9. Run token, run secret, the shared state.
    std::string cfgPath = platform::joinPath(dataDir, "config.json");
    std::string uiToken = randomHex(24);
    std::string ipcSecret = randomHex(24);
    (void)platform::writeFile(keyPath, ipcSecret, 0600);

    // 10-12. Configuration, service address, first connection word.
    Config cfg = loadConfig(cfgPath);
    std::string server = builtInServerURL;
    if (!cfg.Server.empty()) server = cfg.Server;
    if (!opt.server.empty()) server = opt.server;
    bool hasToken = !cfg.Token.empty();
    App app(std::move(cfg), cfgPath, uiToken, ipcSecret, server);
    app.conn = hasToken ? "connecting" : "unpaired";
    // The page's hide action reaches the window through this hook (nothing happens without one).
    app.hideUI.set([] { hideWindow(); });

    // 13. The run context: cancelling it ends the loops.
    std::stop_source run;

    // 14. The local control server adopts the claimed port (it owns the socket from now on)
    // and serves in a thread of its own.
    std::unique_ptr<localapi::Server> localServer;
    if (auto started = localapi::Server::start(app, localapi::localHandler(app), *listener)) {
        localServer = std::move(*started);
    } else {
        logLine("web local: " + started.error().text);
        platform::closeSocket(*listener);
    }

    // 15. A printer that was not chosen by hand must still look like a ticket printer.
    if (std::string printer = app.currentPrinter(); !printer.empty()) {
        bool manual = false;
        {
            std::lock_guard lock(app.mu);
            manual = app.cfg.PrinterManual;
        }
        if (!manual && !looksLikeTicketPrinter(printer)) {
            logLine("se descarta la impresora " + quote(printer) +
                    ": no parece de tickets y no se eligió a mano");
            std::lock_guard lock(app.mu);
            if (app.cfg.Printer == printer && !app.cfg.PrinterManual) {
                app.cfg.Printer.clear();
                app.saveLocked();
            }
        }
    }
    // 16. No printer: take the one discovery suggests.
    if (app.currentPrinter().empty()) {
        if (std::string found = autodetectExisting(); !found.empty()) {
            std::lock_guard lock(app.mu);
            if (app.cfg.Printer.empty()) {
                app.cfg.Printer = found;
                app.saveLocked();
            }
        }
    }

    // The quit operation, run by the desktop shell once its message loop has ended. Everything
    // an orderly end needs goes here, in this order: loops, local server, ipc.key.
    auto quit = [&] {
        run.request_stop();
        if (localServer) localServer->shutdown(std::chrono::seconds(2));
        (void)platform::removeFile(keyPath);
    };

    // 17. The job loop and the heartbeat run in tasks of their own until the run context is
    // cancelled; each ends at its next wait (a request in flight is abandoned) and is joined
    // before the process ends. While polls are cut short the job loop carries the reports.
    StatusCarrier carrier;
    std::thread work(
        [&app, &carrier, stop = run.get_token()] { workLoop(app, stop, realPause, &carrier); });
    HeartbeatHooks beats;
    beats.carrier = &carrier;
    std::thread heartbeat(
        [&app, &beats, stop = run.get_token()] { heartbeatLoop(app, stop, beats); });
    // An update or a removal of the program's file ends the run (through the quit hook).
    std::atomic<platform::ProgramFile> fate{platform::ProgramFile::same};
    std::thread watch([&app, &fate, stop = run.get_token()] {
        fate = watchProgramFile(app, stop, programCheckPeriod);
    });
    auto stopLoops = [&] {
        run.request_stop();
        if (work.joinable()) work.join();
        if (heartbeat.joinable()) heartbeat.join();
        if (watch.joinable()) watch.join();
    };

    // 18. Page address.
    std::string pageURL = "http://127.0.0.1:" + std::to_string(localPort) + "/";

    // 19. Without a window and tray the agent runs until the process is ended from outside; an
    // end signal (Linux) and the quit request of the setup program end it in order, as the
    // shell's end does.
    if (opt.noTray) {
        app.quitUI.set([&run] { run.request_stop(); });
        if (std::string sig = platform::waitEndSignal(run.get_token()); !sig.empty())
            logLine("se cierra por la señal " + sig);
        quit();
        stopLoops();
        if (fate == platform::ProgramFile::replaced) return goOnInNewVersion(opt.background, args);
        return 0;
    }

    // 20. The desktop shell keeps the first thread until the program quits. A background start
    // still shows the page when the agent is unpaired or has no printer.
    bool showAtStart = true;
    {
        std::lock_guard lock(app.mu);
        if (opt.background && !app.cfg.Token.empty() && !app.cfg.Printer.empty())
            showAtStart = false;
    }
    runUI(app, pageURL, showAtStart, quit);
    stopLoops();
    if (fate == platform::ProgramFile::replaced) return goOnInNewVersion(opt.background, args);
    return 0;
}
