#include "shell/icon.hpp"
#include "shell/linux/tray_sni.hpp"
#include "support/app_fixture.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tv;
using namespace std::chrono_literals;

namespace {

// A private session bus and, on a connection of the test's own, stand-ins for the desktop's
// notification area (it owns the watcher name and notes what registers with it) and for its
// notification service (it notes the text of every notification).
struct Desktop {
    test::TempDir dir;
    pid_t daemon = -1;
    sd_bus* bus = nullptr;
    std::string registered;
    std::string oldAddress;
    std::mutex notesMu;
    std::vector<std::string> notes;

    Desktop() {
        std::string address = "unix:path=" + dir.file("bus");
        std::string arg = "--address=" + address;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", arg.c_str(), nullptr};
        if (posix_spawnp(&daemon, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                         environ) != 0)
            throw std::runtime_error("dbus-daemon did not start");
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) oldAddress = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        for (int i = 0; i < 500 && !bus; ++i) {
            if (sd_bus_open_user(&bus) < 0) {
                bus = nullptr;
                std::this_thread::sleep_for(10ms);
            }
        }
        if (!bus) throw std::runtime_error("no private bus");
    }
    ~Desktop() {
        if (bus) sd_bus_flush_close_unref(bus);
        endSession();
        if (oldAddress.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress.c_str(), 1);
    }

    static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
        static_cast<Desktop*>(userdata)->registered = name;
        return sd_bus_reply_method_return(m, "");
    }
    void becomeWatcher() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                                           "org.kde.StatusNotifierWatcher", vtable, this),
                  0);
        ASSERT_GE(sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0), 0);
    }
    // The session ends: its bus goes away under every client.
    void endSession() {
        if (daemon < 0) return;
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
        daemon = -1;
    }

    static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        unsigned replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
            return -EINVAL;
        auto& d = *static_cast<Desktop*>(userdata);
        {
            std::lock_guard lock(d.notesMu);
            d.notes.push_back(std::string(summary) + "|" + body);
        }
        return sd_bus_reply_method_return(m, "u", 1u);
    }
    void becomeNotifier() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", vtable, this),
                  0);
        ASSERT_GE(sd_bus_request_name(bus, "org.freedesktop.Notifications", 0), 0);
    }
    std::vector<std::string> notesSoFar() {
        std::lock_guard lock(notesMu);
        return notes;
    }
    // Serves the bus until the condition holds (false after 10 s).
    bool until(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            sd_bus_wait(bus, 20000);
        }
        return true;
    }
    // The item's pixel at (x, y) as a, r, g, b.
    std::string pixel(int x, int y) {
        sd_bus_message* reply = nullptr;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        std::string out;
        if (sd_bus_get_property(bus, registered.c_str(), "/StatusNotifierItem",
                                "org.kde.StatusNotifierItem", "IconPixmap", &err, &reply,
                                "a(iiay)") >= 0) {
            int w = 0, h = 0;
            const void* data = nullptr;
            size_t size = 0;
            sd_bus_message_enter_container(reply, 'a', "(iiay)");
            sd_bus_message_enter_container(reply, 'r', "iiay");
            sd_bus_message_read(reply, "ii", &w, &h);
            sd_bus_message_read_array(reply, 'y', &data, &size);
            if (w == 32 && h == 32 && size == 32 * 32 * 4)
                out.assign(static_cast<const char*>(data) + (y * 32 + x) * 4, 4);
        }
        sd_bus_error_free(&err);
        sd_bus_message_unref(reply);
        return out;
    }
    // The tooltip's body; its title goes to `title` when given.
    std::string tooltip(std::string* titleOut = nullptr) {
        sd_bus_message* reply = nullptr;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        std::string out;
        if (sd_bus_get_property(bus, registered.c_str(), "/StatusNotifierItem",
                                "org.kde.StatusNotifierItem", "ToolTip", &err, &reply,
                                "(sa(iiay)ss)") >= 0) {
            const char *icon = nullptr, *title = nullptr, *text = nullptr;
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
            sd_bus_message_read(reply, "s", &icon);
            sd_bus_message_skip(reply, "a(iiay)");
            if (sd_bus_message_read(reply, "ss", &title, &text) >= 0) {
                out = text;
                if (titleOut) *titleOut = title;
            }
        }
        sd_bus_error_free(&err);
        sd_bus_message_unref(reply);
        return out;
    }
    void call(const char* path, const char* iface, const char* method, const char* types, int id) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        int r = 0;
        if (std::string(method) == "Event")
            r = sd_bus_call_method(bus, registered.c_str(), path, iface, method, &err, nullptr,
                                   types, id, "clicked", "s", "", 0u);
        else
            r = sd_bus_call_method(bus, registered.c_str(), path, iface, method, &err, nullptr,
                                   types, 0, 0);
        EXPECT_GE(r, 0) << method << ": " << (err.message ? err.message : "");
        sd_bus_error_free(&err);
    }
    void click(int id) { call("/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id); }
    bool hasOwner(const std::string& name) {
        int has = 0;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               name.c_str()) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        return has != 0;
    }
};

std::string argb(Rgba c) {
    return {static_cast<char>(c.a), static_cast<char>(c.r), static_cast<char>(c.g),
            static_cast<char>(c.b)};
}

} // namespace

TEST(SniTray, RegistersFollowsStateRunsMenuAndLeaves) {
    Desktop desk;
    test::AppFixture f("http://127.0.0.1:9", "");
    std::atomic<int> shown{0}, quits{0};
    std::atomic<bool> holdShow{false};
    f.app->showUI.set([&] {
        ++shown;
        while (holdShow)
            std::this_thread::sleep_for(5ms);
    });
    f.app->quitUI.set([&] { ++quits; });

    // No watcher yet: the item waits, and registers once one appears.
    auto tray = startSniTray(*f.app);
    ASSERT_TRUE(tray);
    desk.becomeWatcher();
    ASSERT_TRUE(desk.until([&] { return !desk.registered.empty(); }));

    // Not paired: amber dot, white ring around it.
    EXPECT_EQ(desk.pixel(24, 24), argb(dotWarn));
    EXPECT_EQ(desk.pixel(30, 24), argb({255, 255, 255, 255}));
    EXPECT_EQ(desk.tooltip(), "Tavelo Varno: falta vincular este ordenador");

    // Paired and offline: red; then online with a ready printer: green.
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Token = "tok";
        f.app->cfg.OrgName = "Bar Sol";
    }
    f.app->setConn("offline", "");
    EXPECT_TRUE(desk.until([&] { return desk.pixel(24, 24) == argb(dotBad); }));
    EXPECT_EQ(desk.tooltip(), "Tavelo Varno: sin conexión con Tavelo");
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Printer = "/dev/null";
        f.app->printer = {"/dev/null", "com", true, "Puerto /dev/null disponible"};
    }
    f.app->setConn("ok", "");
    EXPECT_TRUE(desk.until([&] { return desk.pixel(24, 24) == argb(dotOk); }));
    EXPECT_EQ(desk.tooltip(), "Tavelo Varno: todo listo (Bar Sol)");

    // The tooltip is markup to the notification area: names go as text, whatever they hold.
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.OrgName = "Pan & Vino <Centro>";
    }
    f.app->changed();
    EXPECT_TRUE(desk.until([&] {
        return desk.tooltip() == "Tavelo Varno: todo listo (Pan &amp; Vino &lt;Centro&gt;)";
    })) << desk.tooltip();
    {
        std::lock_guard lock(f.app->mu);
        f.app->printer = {"/dev/null", "com", false, "La impresora «T&T <58>» no responde"};
    }
    f.app->changed();
    std::string title;
    EXPECT_TRUE(desk.until([&] {
        return desk.tooltip(&title) ==
               "Tavelo Varno: impresora — La impresora «T&amp;T &lt;58&gt;» no responde";
    })) << desk.tooltip();
    EXPECT_EQ(title, "Tavelo Varno");
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.OrgName = "Bar Sol";
        f.app->printer = {"/dev/null", "com", true, "Puerto /dev/null disponible"};
    }
    f.app->changed();
    EXPECT_TRUE(desk.until([&] { return desk.tooltip() == "Tavelo Varno: todo listo (Bar Sol)"; }));

    // A left click (activation) opens the page.
    desk.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", 0);
    EXPECT_TRUE(desk.until([&] { return shown == 1; }));

    // "Abrir Tavelo Varno" while it is still running: the second click is dropped.
    holdShow = true;
    desk.click(1);
    EXPECT_TRUE(desk.until([&] { return shown == 2; }));
    desk.click(1); // answered only after the item decided: taken or dropped
    holdShow = false;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(shown, 2);
    // Once that action has ended, a click is taken again.
    EXPECT_TRUE(desk.until([&] {
        desk.click(1);
        return shown >= 3;
    }));

    // "Abrir cajón" records the tray's opening; "Imprimir prueba" prints on the chosen printer.
    f.printToFile();
    std::string target;
    {
        std::lock_guard lock(f.app->mu);
        target = f.app->cfg.Printer;
    }
    auto drawerLogs = [&] {
        std::lock_guard lock(f.app->mu);
        return f.app->cfg.PendingDrawerLogs.size();
    };
    // (The drawer's click comes as an event group, as newer menu hosts send them.)
    EXPECT_TRUE(desk.until([&] {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(desk.bus, desk.registered.c_str(), "/MenuBar",
                                   "com.canonical.dbusmenu", "EventGroup", &err, nullptr, "a(isvu)",
                                   1, 3, "clicked", "s", "", 0u);
        sd_bus_error_free(&err);
        return r >= 0 && drawerLogs() >= 1; // retried while the last action still ends
    }));
    EXPECT_TRUE(desk.until([&] {
        desk.click(4); // taken once the drawer action has ended
        auto r = platform::readFile(target);
        return r && r->find("Prueba desde este ordenador") != std::string::npos;
    }));

    // "Salir de Tavelo Varno" asks the shell to quit; stopping takes the item off the bus.
    // Retried while the test ticket's action still ends (a click meanwhile is dropped); quitting
    // keeps the item busy for good, so later clicks are dropped too.
    EXPECT_TRUE(desk.until([&] {
        desk.click(6);
        return quits >= 1;
    }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(quits, 1);
    std::string name = desk.registered;
    stopSniTray(tray);
    EXPECT_TRUE(desk.until([&] { return !desk.hasOwner(name); }));
    EXPECT_EQ(quits, 1) << "an orderly stop is not the end of the session";
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(SniTray, FailedMenuActionsAreNotifiedAndLoggedOrOpenThePage) {
    Desktop desk;
    test::LogCapture log;
    test::AppFixture f; // paired, no printer chosen: both actions fail
    std::atomic<int> shown{0};
    f.app->showUI.set([&] { ++shown; });
    desk.becomeWatcher();
    desk.becomeNotifier();
    auto tray = startSniTray(*f.app);
    ASSERT_TRUE(desk.until([&] { return !desk.registered.empty(); }));

    const std::string why = "no hay impresora elegida en Tavelo Varno";
    struct Case {
        int item;
        std::string box;
        std::string line;
    } cases[] = {
        {3, "No se pudo abrir el cajón:\n" + why, "No se pudo abrir el cajón: " + why},
        {4, "No se pudo imprimir:\n" + why, "No se pudo imprimir: " + why},
    };
    for (const Case& c : cases) {
        std::size_t before = desk.notesSoFar().size();
        int logged = countOf(log.take(), c.line);
        // Clicked until the action is taken (its log line comes first): a click while the last
        // action still ends is dropped, and so is one while this one runs.
        ASSERT_TRUE(desk.until([&] {
            if (countOf(log.take(), c.line) > logged) return true;
            desk.click(c.item);
            return false;
        })) << c.line;
        ASSERT_TRUE(desk.until([&] { return desk.notesSoFar().size() > before; })) << c.line;
        EXPECT_EQ(desk.notesSoFar()[before], "Tavelo Varno|" + c.box);
        EXPECT_EQ(countOf(log.take(), c.line), logged + 1) << "one log line per failure";
    }
    EXPECT_EQ(shown, 0);

    // No notification service answers: the page opens instead, and the log still has the line.
    ASSERT_GE(sd_bus_release_name(desk.bus, "org.freedesktop.Notifications"), 0);
    std::size_t notes = desk.notesSoFar().size();
    ASSERT_TRUE(desk.until([&] {
        desk.click(3);
        return shown >= 1;
    }));
    EXPECT_EQ(desk.notesSoFar().size(), notes);
    EXPECT_GE(countOf(log.take(), cases[0].line), 2);
    stopSniTray(tray);
}

TEST(SniTray, TheSessionBusGoingAwayQuitsTheAgent) {
    test::LogCapture log;
    Desktop desk;
    test::AppFixture f("http://127.0.0.1:9", "");
    std::atomic<int> quits{0};
    f.app->quitUI.set([&] { ++quits; });
    auto tray = startSniTray(*f.app);
    desk.becomeWatcher();
    ASSERT_TRUE(desk.until([&] { return !desk.registered.empty(); }));
    desk.endSession();
    ASSERT_TRUE(test::waitFor([&] { return quits > 0; }, 10s));
    EXPECT_EQ(countOf(log.take(), "se cierra: la sesión del escritorio ha terminado"), 1);
    stopSniTray(tray);
    EXPECT_EQ(quits, 1);
}

TEST(SniTray, WithoutANotificationAreaItSaysOnceWhereToFindTheProgram) {
    Desktop desk;
    test::LogCapture log;
    test::AppFixture f;
    desk.becomeNotifier();
    auto tray = startSniTray(*f.app, 100ms);
    ASSERT_TRUE(desk.until([&] { return !desk.notesSoFar().empty(); }));
    // Serving the bus a while longer brings no second notification.
    auto end = std::chrono::steady_clock::now() + 500ms;
    desk.until([&] { return std::chrono::steady_clock::now() > end; });
    auto notes = desk.notesSoFar();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("no muestra su icono junto al reloj"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("menú de aplicaciones"), std::string::npos) << notes[0];
    EXPECT_EQ(
        countOf(log.take(),
                "no hay área de iconos en este escritorio: el icono de Tavelo Varno no se ve"),
        1);
    stopSniTray(tray);
}

// A change that lands between the tray's first reading of the state and its change hook would
// stay unseen until the next one: the hook must be in place before that reading.
TEST(SniTray, ItsChangeHookIsInPlaceBeforeItFirstReadsTheState) {
    Desktop desk;
    desk.becomeWatcher();
    test::AppFixture f("http://127.0.0.1:9", "");
    std::shared_ptr<SniTray> tray;
    std::unique_lock lock(f.app->mu); // the first reading waits for this
    std::thread starting([&] { tray = startSniTray(*f.app); });
    bool hooked = test::waitFor([&] { return static_cast<bool>(f.app->onChange.get()); }, 10s);
    f.app->cfg.Token = "tok";
    f.app->conn = "offline";
    lock.unlock();
    f.app->changed();
    starting.join();
    ASSERT_TRUE(tray);
    EXPECT_TRUE(hooked) << "the state was read before the change hook was installed";
    ASSERT_TRUE(desk.until([&] { return !desk.registered.empty(); }));
    EXPECT_TRUE(desk.until([&] { return desk.pixel(24, 24) == argb(dotBad); }));
    stopSniTray(tray);
}
