// Discovery, status and queue creation against a private cupsd started here.
#include "platform/platform.hpp"
#include "printers/setup.hpp"
#include "printers/status.hpp"
#include "test_util.hpp"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tv;

namespace {

class PrivateCups : public ::testing::Test {
protected:
    static inline test::TempDir* dir = nullptr;
    static inline pid_t pid = 0;
    static inline std::string socketPath;

    static void SetUpTestSuite() {
        dir = new test::TempDir;
        socketPath = dir->file("cups.sock");
        for (const char* sub : {"spool", "cache", "state", "log", "ppd"})
            ASSERT_TRUE(platform::makeDirs(dir->file(sub), 0755));
        ASSERT_TRUE(
            platform::writeFile(dir->file("cupsd.conf"),
                                "Listen " + socketPath +
                                    "\nBrowsing Off\nLogLevel warn\n"
                                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n",
                                0644));
        ASSERT_TRUE(platform::writeFile(
            dir->file("cups-files.conf"),
            "ServerRoot " + dir->path + "\nRequestRoot " + dir->file("spool") + "\nCacheDir " +
                dir->file("cache") + "\nStateDir " + dir->file("state") + "\nTempDir " +
                dir->file("spool") + "\nErrorLog " + dir->file("log/error_log") + "\nAccessLog " +
                dir->file("log/access_log") + "\nPageLog " + dir->file("log/page_log") +
                "\nPrintcap " + dir->file("printcap") +
                "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n",
            0644));
        std::string cupsd = "/usr/sbin/cupsd";
        std::string conf = dir->file("cupsd.conf"), files = dir->file("cups-files.conf");
        char* argv[] = {cupsd.data(), const_cast<char*>("-f"), const_cast<char*>("-c"),
                        conf.data(),  const_cast<char*>("-s"), files.data(),
                        nullptr};
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        // Every client of this run, lpadmin included, talks to the private scheduler.
        setenv("CUPS_SERVER", socketPath.c_str(), 1);
        cupsSetServer(socketPath.c_str());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (platform::runAndWait({"lpstat", "-r"}).value_or(1) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cupsd did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // lpstat may see the scheduler a moment before it takes connections of its own.
        while (true) {
            http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                        cupsEncryption(), 1, 1000, nullptr);
            if (http) {
                httpClose(http);
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cupsd takes no connection";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static void TearDownTestSuite() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        delete dir;
    }

    static void admin(std::vector<std::string> args) {
        args.insert(args.begin(), "lpadmin");
        std::string out;
        ASSERT_EQ(platform::runAndWait(args, &out).value_or(-1), 0) << out;
    }
};

TEST_F(PrivateCups, AMissingQueueIsNamedInSpanish) {
    auto r = platform::spoolRaw("No Existe Esta Cola", "x", "Tavelo prueba");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().systemText, "la cola de impresión no existe");
}

TEST_F(PrivateCups, QueueStatesReadThroughTheStatusTable) {
    admin({"-p", "Caja", "-E", "-v", "socket://127.0.0.1:9", "-D", "x"});
    admin({"-p", "Cocina", "-E", "-v", "parallel:/dev/usb/lp5"});
    struct Step {
        std::vector<std::string> change;
        PrinterStatus want;
    } steps[] = {
        {{}, {"Caja", "queue", true, "Lista"}},
        {{"lpadmin", "-p", "Caja", "-o", "printer-state-reasons=media-empty-error"},
         {"Caja", "queue", false, "Sin papel"}},
        {{"lpadmin", "-p", "Caja", "-o", "printer-state-reasons=offline-report"},
         {"Caja", "queue", false, "Desconectada o apagada"}},
        {{"lpadmin", "-p", "Caja", "-o", "printer-state-reasons=none"},
         {"Caja", "queue", true, "Lista"}},
        {{"cupsdisable", "Caja"}, {"Caja", "queue", false, "No disponible"}},
        {{"cupsenable", "Caja"}, {"Caja", "queue", true, "Lista"}},
        {{"cupsreject", "Caja"}, {"Caja", "queue", false, "No disponible"}},
        {{"lpadmin", "-x", "Caja"},
         {"Caja", "queue", false, "La impresora «Caja» ya no está instalada en CUPS"}},
    };
    for (const Step& s : steps) {
        if (!s.change.empty()) {
            std::string out;
            ASSERT_EQ(platform::runAndWait(s.change, &out).value_or(-1), 0) << out;
        }
        EXPECT_EQ(checkPrinter("Caja"), s.want) << (s.change.empty() ? "" : s.change[0]);
    }
    // A local device queue is listed by its device path.
    bool found = false;
    for (const PrinterInfo& p : listPrinters())
        if (p.Name == "Cocina") {
            found = true;
            EXPECT_EQ(p.Port, "/dev/usb/lp5");
        }
    EXPECT_TRUE(found);
}

TEST_F(PrivateCups, CreateQueueAddsThenRepointsOurQueue) {
    ASSERT_TRUE(platform::processElevated()) << "lpadmin needs root against this scheduler";
    std::string own(platform::ownQueueName());
    test::LogCapture log;
    for (std::string port : {"/dev/usb/lp7", "/dev/usb/lp8"}) {
        ASSERT_TRUE(createQueue(port, true)) << port;
        int ours = 0;
        for (const platform::SpoolerQueue& q : platform::enumPrinters()) {
            if (q.PrinterName != own) continue;
            ++ours;
            EXPECT_EQ(q.PortName, port);
        }
        EXPECT_EQ(ours, 1);
    }
    EXPECT_EQ(log.take().size(), 2u);
}

} // namespace
