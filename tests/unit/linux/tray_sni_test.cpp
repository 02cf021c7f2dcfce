#include "shell/icon.hpp"
#include "shell/linux/tray_sni.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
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

// A private session bus and, on a connection of the test's own, a stand-in for the desktop's
// notification area: it owns the watcher name and notes what registers with it.
struct Desktop {
    test::TempDir dir;
    pid_t daemon = -1;
    sd_bus* bus = nullptr;
    std::string registered;
    std::string oldAddress;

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
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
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
    std::string tooltip() {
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
            if (sd_bus_message_read(reply, "ss", &title, &text) >= 0) out = text;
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
}
