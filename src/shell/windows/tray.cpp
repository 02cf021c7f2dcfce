// The tray: a hidden window on its own thread owns the notification-area icon and its menu;
// menu actions run one at a time on a click thread, and a click that comes while one runs is
// dropped.
#include "shell/windows/tray.hpp"

#include "core/tray_presence.hpp"
#include "platform/windows/win.hpp"
#include "shell/click_slot.hpp"
#include "shell/icon.hpp"
#include "shell/tray_actions.hpp"
#include "shell/tray_state.hpp"

#include <shellapi.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace tv {

namespace {

constexpr UINT wmTrayEvent = WM_APP + 10;   // the icon's mouse events
constexpr UINT wmTrayRefresh = WM_APP + 11; // recompute icon and tooltip
constexpr UINT trayIconID = 1;

// The menu's command ids are the actions themselves.
constexpr UINT itemOpen = static_cast<UINT>(TrayAction::open);
constexpr UINT itemDrawer = static_cast<UINT>(TrayAction::drawer);
constexpr UINT itemTest = static_cast<UINT>(TrayAction::test);
constexpr UINT itemQuit = static_cast<UINT>(TrayAction::quit);

struct Tray {
    App* app = nullptr;
    std::map<std::string, std::string> icons; // state word -> ICO bytes
    std::map<std::string, HICON> handles;
    HWND hwnd = nullptr;
    HMENU menu = nullptr;
    UINT taskbarCreated = 0;
    DWORD threadID = 0;
    std::thread thread;
    std::promise<void> ended;
    std::atomic<bool> quitting{false};
    ClickSlot clicks;
};

Tray tray;

HICON iconFromIco(const std::string& ico) {
    // The image data of the single entry starts after the 22-byte directory.
    auto* bits = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data() + 22));
    return CreateIconFromResourceEx(bits, static_cast<DWORD>(ico.size() - 22), TRUE, 0x00030000, 32,
                                    32, LR_DEFAULTCOLOR);
}

// The notification area holds 127 UTF-16 units and a terminator; never cut a pair in two.
void copyTip(wchar_t (&dst)[128], const std::string& text) {
    std::wstring w = platform::win::widen(text);
    std::size_t n = std::min<std::size_t>(w.size(), 127);
    if (n < w.size() && n > 0 && IS_HIGH_SURROGATE(w[n - 1])) --n;
    w.copy(dst, n);
    dst[n] = L'\0';
}

NOTIFYICONDATAW baseData() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = tray.hwnd;
    nid.uID = trayIconID;
    return nid;
}

void applyState(DWORD action) {
    TrayState st = trayState(*tray.app);
    NOTIFYICONDATAW nid = baseData();
    nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    nid.uCallbackMessage = wmTrayEvent;
    nid.hIcon = tray.handles[st.word];
    copyTip(nid.szTip, st.tooltip);
    bool done = Shell_NotifyIconW(action, &nid) != FALSE;
    // Whether the icon is there goes to the page, which says where the agent goes on.
    if (action == NIM_ADD && setTrayShown(done)) tray.app->changed();
}

void addMenu() {
    using platform::win::widen;
    tray.menu = CreatePopupMenu();
    AppendMenuW(tray.menu, MF_STRING, itemOpen, widen("Abrir Tavelo Varno").c_str());
    AppendMenuW(tray.menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(tray.menu, MF_STRING, itemDrawer, widen("Abrir cajón").c_str());
    AppendMenuW(tray.menu, MF_STRING, itemTest, widen("Imprimir prueba").c_str());
    AppendMenuW(tray.menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(tray.menu, MF_STRING, itemQuit, widen("Salir de Tavelo Varno").c_str());
}

void showMenu(HWND hwnd) {
    POINT pt;
    GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    UINT item = static_cast<UINT>(TrackPopupMenu(
        tray.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, hwnd, nullptr));
    PostMessageW(hwnd, WM_NULL, 0, 0);
    if (item != 0) tray.clicks.offer(item); // dropped while an action runs
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == wmTrayEvent && wp == trayIconID) {
        switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
            tray.app->showUI.call();
            return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            showMenu(hwnd);
            return 0;
        }
        return 0;
    }
    if (msg == wmTrayRefresh) {
        applyState(NIM_MODIFY);
        return 0;
    }
    if (tray.taskbarCreated != 0 && msg == tray.taskbarCreated) {
        applyState(NIM_ADD); // the shell restarted and forgot the icon
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void trayThread(std::promise<void>* ready) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives this thread its message queue
    tray.threadID = GetCurrentThreadId();
    ready->set_value();

    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = trayProc;
    wc.hInstance = module;
    wc.lpszClassName = L"TaveloVarnoTray";
    RegisterClassExW(&wc);
    tray.hwnd = CreateWindowExW(0, wc.lpszClassName, L"Tavelo Varno", 0, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
    tray.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    for (auto& [word, ico] : tray.icons)
        tray.handles[word] = iconFromIco(ico);

    // On ready: menu, then the change hook, then the icon and tooltip once. The hook goes first
    // so that a change made while the icon is being added is not lost: its refresh waits in
    // this thread's queue until the icon exists.
    addMenu();
    tray.app->onChange.set([] {
        if (tray.hwnd) PostMessageW(tray.hwnd, wmTrayRefresh, 0, 0);
    });
    applyState(NIM_ADD);
    std::thread([] { runTrayClicks(*tray.app, tray.clicks); }).detach();

    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    tray.app->onChange.set({});
    if (tray.hwnd) {
        NOTIFYICONDATAW nid = baseData();
        Shell_NotifyIconW(NIM_DELETE, &nid);
        setTrayShown(false);
        DestroyWindow(tray.hwnd);
        tray.hwnd = nullptr;
    }
    tray.ended.set_value();
}

} // namespace

void startTray(App& app) {
    tray.app = &app;
    tray.icons["ok"] = makeIcon(dotOk);
    tray.icons["warn"] = makeIcon(dotWarn);
    tray.icons["bad"] = makeIcon(dotBad);
    std::promise<void> ready;
    auto started = ready.get_future();
    tray.thread = std::thread(trayThread, &ready);
    started.wait();
}

void quitTray() {
    if (!tray.thread.joinable() || tray.quitting.exchange(true)) return;
    auto ended = tray.ended.get_future();
    PostThreadMessageW(tray.threadID, WM_QUIT, 0, 0);
    // A tray thread stuck in the shell must not keep the program from ending.
    if (ended.wait_for(std::chrono::seconds(3)) == std::future_status::ready)
        tray.thread.join();
    else
        tray.thread.detach();
}

} // namespace tv
