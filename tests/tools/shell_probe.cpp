// Test helper for the Windows shell under Wine: looks at and drives the running agent's window
// and tray from inside the same desktop. It writes what it finds to a file because a program
// started in a Wine desktop has no console of its own.
//   shell_probe <out file> state   "window=visible|hidden|none tray=yes|no"
//   shell_probe <out file> left    left click on the tray icon
//   shell_probe <out file> menu    right click; "menu=open" once the menu shows
//   shell_probe <out file> quit    right click, then the menu's last item ("Salir ...")
//   shell_probe <out file> view    the embedded view inside the window:
//                                  "view=visible|hidden|none x y w h client=w h focus=view|other"
//   shell_probe <out file> resize W H   the window's outer size
//   shell_probe <out file> minimize | restore | close
//   shell_probe <out file> frame   "frame=x y w h" of the window on the screen
//   shell_probe <out file> desktop    "desktop=x y w h", the primary monitor's work area
//   shell_probe <out file> hold       "hold=on" with an icon of its own in the tray, kept 60 s:
//                                     the desktop and its taskbar stay up
//   shell_probe <out file> workarea   "workarea=x y w h dpi=N" of the window's monitor, in the
//                                     screen's own pixels, and the window's DPI
#include <windows.h>

#include <shellapi.h>

#include <initializer_list>
#include <string>

namespace {

// Must match the tray's own callback message and icon id.
constexpr UINT wmTrayEvent = WM_APP + 10;
constexpr UINT trayIconID = 1;

HWND trayWindow() {
    return FindWindowW(L"TaveloVarnoTray", nullptr);
}

HWND waitForMenu() {
    for (int i = 0; i < 200; ++i) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) return menu;
        Sleep(50);
    }
    return nullptr;
}

std::string state() {
    HWND w = FindWindowW(L"TaveloVarnoWindow", nullptr);
    std::string s = "window=";
    s += !w ? "none" : IsWindowVisible(w) ? "visible" : "hidden";
    s += trayWindow() ? " tray=yes" : " tray=no";
    return s;
}

HWND mainWindow() {
    return FindWindowW(L"TaveloVarnoWindow", nullptr);
}

std::string numbers(std::initializer_list<long> ns) {
    std::string s;
    for (long n : ns) {
        if (!s.empty()) s += ' ';
        s += std::to_string(n);
    }
    return s;
}

std::string view() {
    HWND w = mainWindow();
    HWND v = w ? FindWindowExW(w, nullptr, L"TaveloStandInView", nullptr) : nullptr;
    if (!v) return "view=none";
    RECT r{}, client{};
    GetWindowRect(v, &r);
    MapWindowPoints(HWND_DESKTOP, w, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(w, &client);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gui);
    return std::string("view=") + (IsWindowVisible(v) ? "visible " : "hidden ") +
           numbers({r.left, r.top, r.right - r.left, r.bottom - r.top}) +
           " client=" + numbers({client.right, client.bottom}) +
           " focus=" + (gui.hwndFocus == v ? "view" : "other");
}

// The window's own DPI where the system can say (Windows 10 1607 and later), else the screen's.
unsigned dpiOf(HWND w) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto fn = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (fn) return fn(w);
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<unsigned>(dpi);
}

std::string workArea(HWND w) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi))
        return "workarea=none";
    const RECT& r = mi.rcWork;
    return "workarea=" + numbers({r.left, r.top, r.right - r.left, r.bottom - r.top}) +
           " dpi=" + std::to_string(dpiOf(w));
}

// A running program keeps the work area it first read: a new probe reads the current one.
std::string desktop() {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& r = mi.rcWork;
    return "desktop=" + numbers({r.left, r.top, r.right - r.left, r.bottom - r.top});
}

// Wine's taskbar shows only while some program has a window or an icon on it: an icon of ours
// keeps it (and the desktop) up, as another program in the notification area would.
std::string hold() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TaveloProbeHold";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"shell_probe", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                             100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return "hold=none";
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = w;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpyW(icon.szTip, L"shell_probe");
    return Shell_NotifyIconW(NIM_ADD, &icon) ? "hold=on" : "hold=none";
}

void pumpFor(DWORD ms) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

// Coordinates as the screen has them: a DPI-unaware probe would be given them scaled to 96.
void beDpiAware() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    auto fn = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (!fn || !fn(reinterpret_cast<HANDLE>(-4))) SetProcessDPIAware(); // per-monitor v2
}

std::string run(const std::wstring& cmd, int argc, wchar_t** argv) {
    if (cmd == L"state") return state();
    if (cmd == L"view") return view();
    if (cmd == L"close") {
        HWND w = mainWindow();
        if (!w) return "window=none";
        PostMessageW(w, WM_CLOSE, 0, 0); // as the close button does
        return "close=sent";
    }
    if (cmd == L"desktop") return desktop();
    if (cmd == L"hold") return hold();
    if (cmd == L"workarea") {
        HWND w = mainWindow();
        return w ? workArea(w) : "window=none";
    }
    if (cmd == L"frame" || cmd == L"resize" || cmd == L"minimize" || cmd == L"restore") {
        HWND w = mainWindow();
        if (!w) return "window=none";
        if (cmd == L"resize") {
            if (argc < 5) return "usage";
            SetWindowPos(w, nullptr, 0, 0, _wtoi(argv[3]), _wtoi(argv[4]),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (cmd == L"minimize") {
            ShowWindow(w, SW_MINIMIZE);
        } else if (cmd == L"restore") {
            ShowWindow(w, SW_RESTORE);
        }
        RECT r{};
        GetWindowRect(w, &r);
        return "frame=" + numbers({r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    HWND tray = trayWindow();
    if (!tray) return "tray=no";
    if (cmd == L"left") {
        PostMessageW(tray, wmTrayEvent, trayIconID, WM_LBUTTONUP);
        return "left=sent";
    }
    // A menu left open by an earlier "menu" is used as it is.
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu)) {
        PostMessageW(tray, wmTrayEvent, trayIconID, WM_RBUTTONUP);
        menu = waitForMenu();
    }
    if (!menu) return "menu=none";
    if (cmd == L"menu") return "menu=open";
    if (cmd == L"quit") {
        // Up from no selection lands on the last item; Enter chooses it.
        PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menu, WM_KEYUP, VK_UP, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(menu, WM_KEYUP, VK_RETURN, 0);
        return "quit=sent";
    }
    return "unknown";
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    beDpiAware();
    std::string out = run(argv[2], argc, argv) + "\n";
    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD wrote = 0;
    WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
    CloseHandle(f);
    if (std::wstring(argv[2]) == L"hold") pumpFor(60000);
    return 0;
}
