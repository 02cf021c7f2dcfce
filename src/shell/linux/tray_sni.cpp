// The Linux tray over sd-bus: the item's properties and signals and its dbusmenu; the menu's
// actions run one at a time on the shared click task.
#include "shell/linux/tray_sni.hpp"

#include "core/log.hpp"
#include "core/markup.hpp"
#include "core/tray_presence.hpp"
#include "shell/click_slot.hpp"
#include "shell/icon.hpp"
#include "shell/linux/notify.hpp"
#include "shell/tray_actions.hpp"
#include "shell/tray_state.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace tv {

namespace {

constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemIface = "org.kde.StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* menuIface = "com.canonical.dbusmenu";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

// Said once when no notification area has shown the icon soon after start (a desktop without
// one): the program runs, and the menu entry opens its page, where it can also be closed.
constexpr const char* noHostText =
    "Tavelo Varno está en marcha, pero este escritorio no muestra su icono junto al reloj.\n"
    "Para abrir su página, o para cerrarlo, busca «Tavelo Varno» en el menú de aplicaciones.";

// Menu ids: 0 is the root; separators have ids of their own.
enum : int { itemShow = 1, sep1 = 2, itemDrawer = 3, itemTest = 4, sep2 = 5, itemQuit = 6 };

struct MenuEntry {
    int id;
    const char* label; // null for a separator
};
constexpr MenuEntry menuEntries[] = {
    {itemShow, "Abrir Tavelo Varno"}, {sep1, nullptr}, {itemDrawer, "Abrir cajón"},
    {itemTest, "Imprimir prueba"},    {sep2, nullptr}, {itemQuit, "Salir de Tavelo Varno"},
};

} // namespace

class SniTray {
public:
    explicit SniTray(App& app) : app_(app) {
        pixmaps_["ok"] = makeIconArgb(dotOk);
        pixmaps_["warn"] = makeIconArgb(dotWarn);
        pixmaps_["bad"] = makeIconArgb(dotBad);
    }
    ~SniTray() {
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    bool open();
    void run();
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    void requestStop() {
        stop_ = true;
        wake();
    }
    void markDirty() {
        dirty_ = true;
        wake();
    }

    App& app_;
    std::chrono::milliseconds hostGrace_{0};
    // Set on the bus thread when a watcher accepted the item.
    bool registered_ = false;
    bool toldNoHost_ = false;
    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{false};
    std::map<std::string, std::string> pixmaps_;
    TrayState state_; // the bus thread's own copy
    ClickSlot clicks_;
    std::thread thread_;
    std::thread clickThread_;

    void refresh() {
        state_ = trayState(app_);
        sd_bus_emit_signal(bus_, itemPath, itemIface, "NewIcon", "");
        sd_bus_emit_signal(bus_, itemPath, itemIface, "NewToolTip", "");
    }
    void registerWithWatcher();
    void tellNoHost();
    void sessionLost();
};

namespace {

SniTray& self(void* userdata) {
    return *static_cast<SniTray*>(userdata);
}

int getText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
            void* userdata, sd_bus_error*) {
    std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "tavelo-varno");
    if (p == "Title") return sd_bus_message_append(reply, "s", "Tavelo Varno");
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "IconName") return sd_bus_message_append(reply, "s", "");
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", menuPath);
    (void)userdata;
    return -EINVAL;
}

int appendPixmap(sd_bus_message* m, const std::string& argb) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(m, "ii", 32, 32)) < 0) return r;
    if ((r = sd_bus_message_append_array(m, 'y', argb.data(), argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
}

int getPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
              sd_bus_error*) {
    SniTray& t = self(userdata);
    return appendPixmap(reply, t.pixmaps_[t.state_.word]);
}

int getToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
    SniTray& t = self(userdata);
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "a(iiay)", 0)) < 0) return r;
    // Notification areas read the tooltip's texts as markup: a business or printer name with "&"
    // or "<" would otherwise empty the tooltip, so both texts go as markup of themselves.
    if ((r = sd_bus_message_append(reply, "ss", htmlEscape("Tavelo Varno").c_str(),
                                   htmlEscape(t.state_.tooltip).c_str())) < 0)
        return r;
    return sd_bus_message_close_container(reply);
}

int onActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    SniTray& t = self(userdata);
    // A left click opens the window; the call must not wait for it.
    std::thread([&app = t.app_] { app.showUI.call(); }).detach();
    return sd_bus_reply_method_return(m, "");
}

int onIgnored(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", getText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", getPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", getToolTip, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// One menu item's properties: a{sv}.
int appendItemProps(sd_bus_message* m, int id) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    for (const MenuEntry& e : menuEntries) {
        if (e.id != id) continue;
        if (e.label)
            r = sd_bus_message_append(m, "{sv}", "label", "s", e.label);
        else
            r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
        if (r < 0) return r;
    }
    if (id == 0) r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

int appendLayout(sd_bus_message* m, int id, bool withChildren) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(m, "i", id)) < 0) return r;
    if ((r = appendItemProps(m, id)) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
    if (id == 0 && withChildren) {
        for (const MenuEntry& e : menuEntries) {
            if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
            if ((r = appendLayout(m, e.id, false)) < 0) return r;
            if ((r = sd_bus_message_close_container(m)) < 0) return r;
        }
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
}

int onGetLayout(sd_bus_message* m, void*, sd_bus_error*) {
    int parent = 0, depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    r = sd_bus_message_append(reply, "u", 1u);
    if (r >= 0) r = appendLayout(reply, parent, depth != 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int onGetGroupProperties(sd_bus_message* m, void*, sd_bus_error*) {
    const void* ids = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &ids, &size);
    if (r < 0) return r;
    std::vector<int> wanted(static_cast<const int*>(ids),
                            static_cast<const int*>(ids) + size / sizeof(int));
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int id : wanted) {
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = appendItemProps(reply, id);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The action of a menu id; 0 for the root and the separators.
unsigned actionOf(int id) {
    switch (id) {
    case itemShow:
        return static_cast<unsigned>(TrayAction::open);
    case itemDrawer:
        return static_cast<unsigned>(TrayAction::drawer);
    case itemTest:
        return static_cast<unsigned>(TrayAction::test);
    case itemQuit:
        return static_cast<unsigned>(TrayAction::quit);
    default:
        return 0;
    }
}

void offerClick(SniTray& t, int id, const char* event) {
    unsigned action = actionOf(id);
    if (action && std::strcmp(event, "clicked") == 0)
        t.clicks_.offer(action); // dropped while an action runs
}

int onEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    offerClick(self(userdata), id, event);
    return sd_bus_reply_method_return(m, "");
}

// Several events at once, as newer menu hosts send them; ids are all known, so none is reported.
int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int id = 0;
        const char* event = nullptr;
        if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) return r;
        if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        offerClick(self(userdata), id, event);
    }
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "ai", 0);
}

int onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int onAboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
}

int getMenuProp(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                void*, sd_bus_error*) {
    std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -EINVAL;
}

const sd_bus_vtable menuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", getMenuProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", getMenuProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", getMenuProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", getMenuProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", onGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", onGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", onEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", onEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", onAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", onAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END,
};

// Whether the desktop shows the icon goes to the page, which says where the agent goes on.
void setShown(App& app, bool shown) {
    if (setTrayShown(shown)) app.changed();
}

int onRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (sd_bus_message_is_method_error(m, nullptr)) return 0;
    self(userdata).registered_ = true;
    setShown(self(userdata).app_, true);
    return 0;
}

// A watcher that (re)appears gets the item registered again.
int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0) return 0;
    if (std::strcmp(name, watcherName) != 0) return 0;
    if (to && *to)
        self(userdata).registerWithWatcher();
    else
        setShown(self(userdata).app_, false); // the notification area went away
    return 0;
}

} // namespace

void SniTray::registerWithWatcher() {
    sd_bus_call_method_async(bus_, nullptr, watcherName, "/StatusNotifierWatcher", watcherName,
                             "RegisterStatusNotifierItem", onRegistered, this, "s", name_.c_str());
}

void SniTray::tellNoHost() {
    toldNoHost_ = true;
    logLine("no hay área de iconos en este escritorio: el icono de Tavelo Varno no se ve");
    // The notification waits for its answer; the bus thread must not.
    std::thread([] { (void)notifyDesktop(noHostText); }).detach();
}

// The session bus goes away when the desktop session ends: the agent ends with it, so that the
// next log-on starts a fresh one (with its icon and the user's current groups).
void SniTray::sessionLost() {
    logLine("se cierra: la sesión del escritorio ha terminado");
    app_.quitUI.call();
}

bool SniTray::open() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || sd_bus_open_user(&bus_) < 0) return false;
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    return sd_bus_add_object_vtable(bus_, nullptr, itemPath, itemIface, itemVtable, this) >= 0 &&
           sd_bus_add_object_vtable(bus_, nullptr, menuPath, menuIface, menuVtable, this) >= 0 &&
           sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameOwnerChanged", onNameOwnerChanged,
                               this) >= 0 &&
           sd_bus_request_name(bus_, name_.c_str(), 0) >= 0;
}

void SniTray::run() {
    registerWithWatcher();
    auto hostDeadline = std::chrono::steady_clock::now() + hostGrace_;
    bool lost = false;
    while (!stop_) {
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            lost = true;
            break;
        }
        if (dirty_.exchange(false)) refresh();
        std::uint64_t timeout = 0;
        sd_bus_get_timeout(bus_, &timeout);
        int ms = -1;
        if (timeout != UINT64_MAX) ms = 100; // a pending call: look again soon
        if (!registered_ && !toldNoHost_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                hostDeadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                tellNoHost();
            } else if (ms < 0 || left.count() < ms) {
                ms = static_cast<int>(left.count()) + 1;
            }
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, ms) < 0 && errno != EINTR) break;
        std::uint64_t n = 0;
        [[maybe_unused]] ssize_t got = ::read(wakeFd_, &n, sizeof n);
    }
    if (lost && !stop_) {
        sessionLost();
        return;
    }
    sd_bus_flush(bus_);
}

std::shared_ptr<SniTray> startSniTray(App& app, std::chrono::milliseconds hostGrace) {
    auto tray = std::make_shared<SniTray>(app);
    tray->hostGrace_ = hostGrace;
    if (!tray->open()) return nullptr;
    // The hook goes in before the state is first read: a change between the two then marks the
    // item for a refresh instead of being lost until the next one.
    app.onChange.set([weak = std::weak_ptr<SniTray>(tray)] {
        if (auto t = weak.lock()) t->markDirty();
    });
    tray->state_ = trayState(app);
    tray->thread_ = std::thread([tray = tray.get()] { tray->run(); });
    // The click task lives until the quit item or the tray's stop, which waits for the action in
    // progress: nothing of the tray or of App is used after the stop.
    tray->clickThread_ = std::thread([tray = tray.get()] {
        runTrayClicks(tray->app_, tray->clicks_, [&app = tray->app_](const std::string& text) {
            if (!notifyDesktop(text)) app.showUI.call();
        });
    });
    return tray;
}

void stopSniTray(std::shared_ptr<SniTray>& tray) {
    if (!tray) return;
    tray->app_.onChange.set(nullptr);
    tray->requestStop();
    if (tray->thread_.joinable()) tray->thread_.join();
    setTrayShown(false);
    // Leaving the bus takes the item off the desktop before a running action has ended.
    sd_bus_flush_close_unref(tray->bus_);
    tray->bus_ = nullptr;
    tray->clicks_.close();
    if (tray->clickThread_.joinable()) tray->clickThread_.join();
    tray.reset();
}

} // namespace tv
