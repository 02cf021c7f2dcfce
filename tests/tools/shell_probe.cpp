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
//   shell_probe <out file> client     "client=x y w h", the window's client area on the screen
//   shell_probe <out file> buttons    the window's own visible buttons, one a line:
//                                     "button\t<id>\t<enabled 0|1>\t<text>"; or "buttons=none"
//   shell_probe <out file> press ID   presses the window's button with that id
// And the setup program's dialogs:
//   shell_probe <out file> dialog  one line per text shown in every dialog on the screen (the one
//                                  in front first), tab-separated, line breaks as "\n":
//                                  "caption\t<title>", "text\t<id>\t<class>\t<text>",
//                                  "row\t<details list row>", "choice\t<checked 0|1>\t<label>";
//                                  after a row the list cuts short (wider than its column):
//                                  "cut\t<row>"; after a tick box's text: "check\t<id>\t<0|1>"
//   shell_probe <out file> click ID         presses the button with that id of the dialog in use
//                                           (a message box rather than the page under it)
//   shell_probe <out file> toggle           ticks or unticks the first choice of a list of choices
//   shell_probe <out file> keep-open PATH STOP   keeps PATH open with no sharing until STOP exists
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <initializer_list>
#include <string>
#include <vector>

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

std::string utf8(const std::wstring& w);
std::wstring textOf(HWND w);

std::string clientArea(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    MapWindowPoints(w, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return "client=" + numbers({r.left, r.top, r.right - r.left, r.bottom - r.top});
}

std::string buttons(HWND w) {
    std::string out;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[32]{};
        GetClassNameW(c, cls, 32);
        if (lstrcmpiW(cls, L"Button") != 0 || !IsWindowVisible(c)) continue;
        out += "button\t" + std::to_string(GetDlgCtrlID(c)) + "\t" +
               (IsWindowEnabled(c) ? "1" : "0") + "\t" + utf8(textOf(c)) + "\n";
    }
    if (out.empty()) return "buttons=none";
    out.pop_back();
    return out;
}

// What a click does: the window is told by its button (a posted BM_CLICK is lost on a window
// that is not active).
std::string press(HWND w, int id) {
    HWND b = GetDlgItem(w, id);
    if (!b || !IsWindowVisible(b)) return "control=none";
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
    return "press=sent";
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// One line of output: line breaks become a visible "\n", so each text stays on its line.
std::string oneLine(const std::wstring& w) {
    std::string out;
    for (char c : utf8(w)) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

BOOL CALLBACK collectDialog(HWND w, LPARAM found) {
    wchar_t cls[32]{};
    GetClassNameW(w, cls, 32);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w) && pid != GetCurrentProcessId())
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(w);
    return TRUE;
}

// Every dialog on the screen, the one in front first.
std::vector<HWND> dialogs() {
    std::vector<HWND> found;
    EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The dialog someone would be using: the one in front that is enabled (a message box disables the
// page under it).
HWND setupDialog() {
    for (HWND w : dialogs())
        if (IsWindowEnabled(w)) return w;
    return nullptr;
}

std::wstring textOf(HWND w) {
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return {};
    std::wstring t(n + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(t.data()), SMTO_ABORTIFHUNG,
                        5000, &got);
    t.resize(got);
    return t;
}

// List and tree items live in the other process: their texts are read through a buffer there.
class RemoteBuffer {
public:
    explicit RemoteBuffer(HWND w) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        process_ =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            base_ = static_cast<char*>(
                VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteBuffer() {
        if (base_) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    bool ok() const { return base_ != nullptr; }
    // The item structure goes first, its text buffer after it.
    char* item() const { return base_; }
    wchar_t* text() const { return reinterpret_cast<wchar_t*>(base_ + 1024); }
    static constexpr int textChars = 2048;
    void put(const void* data, size_t n) const {
        WriteProcessMemory(process_, base_, data, n, nullptr);
    }
    void get(void* data, size_t n) const { ReadProcessMemory(process_, base_, data, n, nullptr); }
    std::wstring getText() const {
        std::wstring t(textChars, L'\0');
        ReadProcessMemory(process_, text(), t.data(), textChars * sizeof(wchar_t), nullptr);
        t.resize(wcsnlen(t.c_str(), textChars));
        return t;
    }

private:
    static constexpr size_t size = 1024 + textChars * sizeof(wchar_t);
    HANDLE process_ = nullptr;
    char* base_ = nullptr;
};

// What a details list keeps free around a row's text within its column.
constexpr LRESULT labelMargins = 12;

void listRows(HWND list, std::string& out) {
    RemoteBuffer buf(list);
    if (!buf.ok()) return;
    auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = buf.text();
        item.cchTextMax = RemoteBuffer::textChars;
        buf.put(&item, sizeof item);
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(buf.item()));
        std::wstring text = buf.getText();
        out += "row\t" + oneLine(text) + "\n";
        // The list measures in its own font; the label keeps a margin on either side.
        auto width =
            SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(buf.text()));
        auto column = SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0);
        if (width + labelMargins > column) out += "cut\t" + oneLine(text) + "\n";
    }
}

void treeChoices(HWND tree, std::string& out) {
    RemoteBuffer buf(tree);
    if (!buf.ok()) return;
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    while (item) {
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_STATE;
        tv.hItem = item;
        tv.stateMask = TVIS_STATEIMAGEMASK;
        tv.pszText = buf.text();
        tv.cchTextMax = RemoteBuffer::textChars;
        buf.put(&tv, sizeof tv);
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buf.item()));
        buf.get(&tv, sizeof tv);
        // The state image of a choice: 1 empty box, 2 ticked (the list's own images).
        unsigned image = (tv.state & TVIS_STATEIMAGEMASK) >> 12;
        out += std::string("choice\t") + (image == 2 ? "1" : "0") + "\t" + oneLine(buf.getText()) +
               "\n";
        item = reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
    }
}

struct Walk {
    std::string out;
    HWND tree = nullptr;
};

BOOL CALLBACK describeChild(HWND w, LPARAM walkPtr) {
    auto& walk = *reinterpret_cast<Walk*>(walkPtr);
    if (!IsWindowVisible(w)) return TRUE;
    wchar_t cls[64]{};
    GetClassNameW(w, cls, 64);
    std::wstring c = cls;
    if (c == L"SysListView32") {
        listRows(w, walk.out);
    } else if (c == L"SysTreeView32") {
        walk.tree = w;
        treeChoices(w, walk.out);
    } else if (auto type = GetWindowLongW(w, GWL_STYLE) & SS_TYPEMASK;
               c == L"Static" && (type == SS_ICON || type == SS_BITMAP)) {
        // A picture: its "text" names a resource.
    } else if (c != L"#32770") {
        std::wstring t = textOf(w);
        if (!t.empty())
            walk.out += "text\t" + std::to_string(GetDlgCtrlID(w)) + "\t" + utf8(c) + "\t" +
                        oneLine(t) + "\n";
        auto type = GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK;
        if (c == L"Button" && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX))
            walk.out += "check\t" + std::to_string(GetDlgCtrlID(w)) + "\t" +
                        (SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0") + "\n";
    }
    return TRUE;
}

struct Find {
    int id;
    HWND found;
};

BOOL CALLBACK findControl(HWND w, LPARAM findPtr) {
    auto& f = *reinterpret_cast<Find*>(findPtr);
    if (IsWindowVisible(w) && GetDlgCtrlID(w) == f.id) {
        f.found = w;
        return FALSE;
    }
    return TRUE;
}

std::string dialogCommand(const std::wstring& cmd, int argc, wchar_t** argv) {
    if (cmd == L"dialog") {
        Walk walk;
        for (HWND w : dialogs()) {
            walk.out += "caption\t" + oneLine(textOf(w)) + "\n";
            EnumChildWindows(w, describeChild, reinterpret_cast<LPARAM>(&walk));
        }
        if (walk.out.empty()) return "dialog=none";
        walk.out.pop_back();
        return walk.out;
    }
    HWND d = setupDialog();
    if (!d) return "dialog=none";
    if (cmd == L"click") {
        if (argc < 4) return "usage";
        Find f{_wtoi(argv[3]), nullptr};
        EnumChildWindows(d, findControl, reinterpret_cast<LPARAM>(&f));
        if (!f.found) return "control=none";
        // What a click on the button does: a tick box changes, the dialog is told (a posted
        // BM_CLICK is lost on a window that is not active).
        auto type = GetWindowLongW(f.found, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
            auto checked = SendMessageW(f.found, BM_GETCHECK, 0, 0);
            SendMessageW(f.found, BM_SETCHECK, checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                         0);
        }
        PostMessageW(GetParent(f.found), WM_COMMAND, MAKEWPARAM(f.id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(f.found));
        return "click=sent";
    }
    // toggle: the list of choices answers the space bar on its selected item.
    Walk walk;
    EnumChildWindows(d, describeChild, reinterpret_cast<LPARAM>(&walk));
    if (!walk.tree) return "choices=none";
    auto first = SendMessageW(walk.tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    SendMessageW(walk.tree, TVM_SELECTITEM, TVGN_CARET, first);
    PostMessageW(walk.tree, WM_KEYDOWN, VK_SPACE, 0);
    PostMessageW(walk.tree, WM_KEYUP, VK_SPACE, 0);
    return "toggle=sent";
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
    if (cmd == L"dialog" || cmd == L"click" || cmd == L"toggle")
        return dialogCommand(cmd, argc, argv);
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
    if (cmd == L"client" || cmd == L"buttons" || cmd == L"press") {
        HWND w = mainWindow();
        if (!w) return "window=none";
        if (cmd == L"client") return clientArea(w);
        if (cmd == L"buttons") return buttons(w);
        if (argc < 4) return "usage";
        return press(w, _wtoi(argv[3]));
    }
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
    std::wstring cmd = argv[2];
    beDpiAware();
    HANDLE held = INVALID_HANDLE_VALUE;
    std::string out;
    if (cmd == L"keep-open") {
        if (argc < 5) return 2;
        held = CreateFileW(argv[3], GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        out = held == INVALID_HANDLE_VALUE ? "keep-open=failed\n" : "keep-open=yes\n";
    } else {
        out = run(cmd, argc, argv) + "\n";
    }
    // Written aside and renamed, so that a reader never sees half of it.
    std::wstring part = std::wstring(argv[1]) + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD wrote = 0;
    WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
    CloseHandle(f);
    if (!MoveFileExW(part.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING)) return 1;
    if (held != INVALID_HANDLE_VALUE) {
        // At most ten minutes, so that a test that dies never leaves it holding the file.
        for (int i = 0; i < 6000 && GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(100);
        CloseHandle(held);
    }
    if (cmd == L"hold") pumpFor(60000);
    return 0;
}
