// The Windows shell: the main window with the embedded browser view (or the default browser
// when the view can't be had), the message loop of the first thread, and the hooks other
// threads use to reach the window.
#include "shell/ui.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/session.hpp"
#include "platform/windows/win.hpp"
#include "shell/geometry.hpp"
#include "shell/webview_runtime.hpp"
#include "shell/windows/tray.hpp"
#include "shell/windows/webview.hpp"

#include <dwmapi.h>
#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT wmShow = WM_APP + 1;
constexpr UINT wmQuit = WM_APP + 2;
constexpr UINT wmReload = WM_APP + 3;
// The browser process ended (wParam 1) or only the page's renderer (wParam 0).
constexpr UINT wmRecover = WM_APP + 4;
// The page never loaded: give the window up for the default browser.
constexpr UINT wmGiveUp = WM_APP + 5;
constexpr DWORD dwmCaptionColor = 35;

// Process-wide UI state, touched on the first thread except where noted.
std::atomic<HWND> mainWindow{nullptr}; // read by the hooks and the watchdog
DWORD mainThread = 0;
std::unique_ptr<webview::BrowserView> browser;
std::atomic<int> pageLoaded{0}; // written on this thread, read by the watchdog
bool pendingFocus = false;
Clock::time_point started;
std::wstring pageAddress;
std::string pageText;
App* theApp = nullptr;
// At most three new views an hour after lost browser processes, then the default browser.
RecreateBudget recreations(3, std::chrono::hours(1));

// Until the view is ready the window paints the page's background with a line or two of its
// own, and after a while a button that opens the page in the browser meanwhile.
constexpr COLORREF pageBackground = RGB(246, 246, 251);
constexpr COLORREF pageInk = RGB(0x23, 0x1a, 0x3f);
constexpr COLORREF pageMuted = RGB(0x6b, 0x65, 0x81);
constexpr UINT_PTR slowTimer = 1;
constexpr auto slowAfter = std::chrono::seconds(10);
constexpr int browserButtonId = 101;
bool waiting = false;         // a view is being created; the window paints its own lines
std::wstring waitNote;        // the second line: what happens next
HWND browserButton = nullptr; // "Abrir en el navegador", once the view is slow to come
HFONT buttonFont = nullptr;
bool openedMeanwhile = false; // the button opened the page while the view was on its way
// Our own messages that reach the window while a view is being created (its wait pumps the
// thread's messages): posted again once the wait is over, for the message loop.
bool embedding = false;
std::vector<MSG> deferred;

double systemScale() {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto fn = user32 ? reinterpret_cast<GetDpiForSystemFn>(
                           reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))
                     : nullptr;
    return dpiScale(fn ? std::optional<unsigned>(fn()) : std::nullopt);
}

// The window's own scale: under per-monitor awareness it follows the monitor the window is on.
double windowScale(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto fn = user32 ? reinterpret_cast<GetDpiForWindowFn>(
                           reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                     : nullptr;
    UINT dpi = fn ? fn(hwnd) : 0;
    return dpi ? dpiScale(dpi) : systemScale();
}

// The monitor's area less the taskbar; empty (nothing known) when Windows can't say.
WorkArea workAreaOf(HMONITOR monitor) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!monitor || !GetMonitorInfoW(monitor, &mi)) return {};
    return {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
}

std::string elapsedText() {
    auto d = std::chrono::round<std::chrono::milliseconds>(Clock::now() - started);
    return durationShort(d);
}

void focusBrowser() {
    if (!browser) return;
    if (browser->hasController())
        browser->moveFocus();
    else
        pendingFocus = true;
}

void wakeBrowser() {
    if (!browser || !browser->hasController()) return;
    HWND w = mainWindow.load();
    browser->setVisible(true);
    RECT rc{};
    GetClientRect(w, &rc);
    browser->setBounds(rc);
    browser->notifyParentWindowPositionChanged();
    focusBrowser();
}

// The view follows the window: shown, sized and focused while the window is shown, hidden
// otherwise (the runtime then lowers its priority and memory).
void syncBrowserVisibility() {
    if (!browser || !browser->hasController()) return;
    HWND w = mainWindow.load();
    if (IsWindowVisible(w) && !IsIconic(w))
        wakeBrowser();
    else
        browser->setVisible(false);
}

void onNavigationCompleted() {
    if (pageLoaded.exchange(1) != 0) return;
    logLine("ventana: página cargada en " + elapsedText());
}

// Reloads the page up to three times, 8 seconds apart, while it hasn't finished loading; when
// the last reload hasn't finished either, 8 seconds later, the page goes to the browser.
void pageLoadWatchdog() {
    for (int n = 1; n <= 4; ++n) {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        if (pageLoaded.load() != 0) return;
        if (n == 4) {
            logLine("ventana: la página no ha cargado tras 3 reintentos");
            PostMessageW(mainWindow.load(), wmGiveUp, 0, 0);
            return;
        }
        logLine("ventana: la página no ha cargado, reintento " + std::to_string(n));
        PostMessageW(mainWindow.load(), wmReload, 0, 0);
    }
}

webview::Events browserEvents() {
    webview::Events e;
    e.navigationCompleted = onNavigationCompleted;
    e.browserGone = [] { PostMessageW(mainWindow.load(), wmRecover, 1, 0); };
    e.rendererGone = [] { PostMessageW(mainWindow.load(), wmRecover, 0, 0); };
    return e;
}

// Whether the page goes to the browser at once when the view is given up: when asked for at
// start or while the window is on the screen, unless the window's button already opened it.
bool browserOpensNow(bool askedAtStart) {
    HWND w = mainWindow.load();
    return !openedMeanwhile && (askedAtStart || (w && IsWindowVisible(w)));
}

std::string fallbackOutcome(bool askedAtStart) {
    if (openedMeanwhile) return "la página ya está abierta en el navegador";
    return browserOpensNow(askedAtStart) ? "se abre el navegador"
                                         : "la página se abrirá en el navegador cuando se pida";
}

// The page in the default browser; a browser that cannot be opened is said in the log.
void openPageInBrowser(const std::string& url) {
    platform::openBrowser(
        url, [](const std::string& why) { logLine("no se pudo abrir el navegador: " + why); });
}

// From now on the page opens in the default browser; the window stays hidden. `cause` is what
// the log says of the view ("WebView2 no disponible").
void fallBackToBrowser(const std::string& cause, bool askedAtStart) {
    bool openNow = browserOpensNow(askedAtStart);
    logLine("ventana: " + cause + ", " + fallbackOutcome(askedAtStart));
    HWND w = mainWindow.load();
    browser.reset();
    if (w) ShowWindow(w, SW_HIDE);
    theApp->showUI.set([url = pageText] { openPageInBrowser(url); });
    if (openNow) openPageInBrowser(pageText);
}

void setWaitNote(const std::wstring& note) {
    waitNote = note;
    if (HWND w = mainWindow.load()) InvalidateRect(w, nullptr, FALSE);
}

std::wstring messageFontFace() {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0))
        return m.lfMessageFont.lfFaceName;
    return L"Segoe UI";
}

// The system's message font (Segoe UI on Windows), at the page's sizes in the window's scale.
HFONT makeFont(HWND w, int pixels, int weight) {
    LOGFONTW lf{};
    lf.lfHeight = -static_cast<LONG>(pixels * windowScale(w) + 0.5);
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::wstring face = messageFontFace();
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

// Where the lines and the button go: centred, a little above the middle.
struct WaitLayout {
    RECT title, note, button;
};

WaitLayout waitLayout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    double scale = windowScale(w);
    auto px = [scale](int n) { return static_cast<LONG>(n * scale + 0.5); };
    LONG middle = (rc.top + rc.bottom) / 2 - px(30);
    WaitLayout l;
    l.title = {rc.left, middle - px(16), rc.right, middle + px(12)};
    l.note = {rc.left + px(16), middle + px(14), rc.right - px(16), middle + px(36)};
    LONG bw = px(220), bh = px(34), cx = (rc.left + rc.right) / 2;
    l.button = {cx - bw / 2, middle + px(50), cx + bw / 2, middle + px(50) + bh};
    return l;
}

void placeBrowserButton(HWND w) {
    if (!browserButton) return;
    RECT b = waitLayout(w).button;
    SetWindowPos(browserButton, nullptr, b.left, b.top, b.right - b.left, b.bottom - b.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The page's background everywhere the children don't cover, and the lines while waiting.
void paintWindow(HWND w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    // No WS_CLIPCHILDREN on this window: keep off the view and the button ourselves.
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
        ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
    HBRUSH bg = CreateSolidBrush(pageBackground);
    FillRect(dc, &ps.rcPaint, bg);
    DeleteObject(bg);
    if (waiting) {
        WaitLayout l = waitLayout(w);
        SetBkMode(dc, TRANSPARENT);
        HFONT title = makeFont(w, 18, FW_SEMIBOLD);
        HGDIOBJ was = SelectObject(dc, title);
        SetTextColor(dc, pageInk);
        DrawTextW(dc, L"Abriendo Tavelo Varno\u2026", -1, &l.title,
                  DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (!waitNote.empty()) {
            HFONT note = makeFont(w, 14, FW_NORMAL);
            SelectObject(dc, note);
            SetTextColor(dc, pageMuted);
            DrawTextW(dc, waitNote.c_str(), -1, &l.note,
                      DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            SelectObject(dc, title);
            DeleteObject(note);
        }
        SelectObject(dc, was);
        DeleteObject(title);
    }
    EndPaint(w, &ps);
}

void showBrowserButton(HWND w) {
    if (browserButton || !waiting) return;
    setWaitNote(L"Est\u00e1 tardando m\u00e1s de lo normal; puedes abrir la p\u00e1gina en el "
                L"navegador mientras tanto.");
    RECT b = waitLayout(w).button;
    browserButton = CreateWindowExW(0, L"BUTTON", L"Abrir en el navegador",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, b.left,
                                    b.top, b.right - b.left, b.bottom - b.top, w,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(browserButtonId)),
                                    GetModuleHandleW(nullptr), nullptr);
    buttonFont = makeFont(w, 14, FW_SEMIBOLD);
    if (browserButton)
        SendMessageW(browserButton, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
    logLine("ventana: WebView2 tarda; la ventana ofrece abrir la página en el navegador");
}

// The runtime keeps its own time limits (a slow computer's first start of it takes a while):
// the button only spares the user the wait.
void openMeanwhile() {
    logLine("ventana: se abre la página en el navegador mientras WebView2 arranca");
    openedMeanwhile = true;
    openPageInBrowser(pageText);
    if (browserButton) EnableWindow(browserButton, FALSE);
    setWaitNote(L"La p\u00e1gina est\u00e1 abierta en tu navegador; esta ventana la mostrar\u00e1 "
                L"cuando est\u00e9 lista.");
}

void beginWaiting() {
    waiting = true;
    openedMeanwhile = false;
    waitNote.clear();
    if (HWND w = mainWindow.load()) {
        SetTimer(w, slowTimer, static_cast<UINT>(std::chrono::milliseconds(slowAfter).count()),
                 nullptr);
        InvalidateRect(w, nullptr, FALSE);
    }
}

void endWaiting() {
    waiting = false;
    waitNote.clear();
    HWND w = mainWindow.load();
    if (w) KillTimer(w, slowTimer);
    if (browserButton) DestroyWindow(browserButton);
    browserButton = nullptr;
    if (buttonFont) DeleteObject(buttonFont);
    buttonFont = nullptr;
    if (w) InvalidateRect(w, nullptr, FALSE);
}

// Creates the view on the window; false when there is none (the cause is logged) or the program
// is quitting (`quitting` set).
bool embedBrowser(bool askedAtStart, bool& quitting) {
    browser = std::make_unique<webview::BrowserView>();
    std::string userData = platform::joinPath(platform::defaultDataDir(), "WebView2");
    HWND w = mainWindow.load();
    webview::Events events = browserEvents();
    events.retrying = [] {
        setWaitNote(L"El primer intento no ha funcionado; se intenta de nuevo.");
    };
    events.fallbackOutcome = [askedAtStart] { return fallbackOutcome(askedAtStart); };
    beginWaiting();
    embedding = true;
    bool made = w && browser->embed(w, platform::win::widen(userData), events, quitting);
    embedding = false;
    endWaiting();
    for (const MSG& m : deferred)
        PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    deferred.clear();
    if (!made) return false;
    browser->configure();
    syncBrowserVisibility();
    browser->navigate(pageAddress);
    return true;
}

// A lost browser process: a new view, as long as the hour's budget allows; a lost renderer:
// the page again.
void recover(bool browserProcess) {
    if (!browser) return;
    if (!browserProcess) {
        logLine("ventana: el proceso de la página de WebView2 ha terminado, se recarga");
        syncBrowserVisibility();
        browser->navigate(pageAddress);
        return;
    }
    if (!recreations.take(Clock::now())) {
        logLine("ventana: el navegador de WebView2 ha terminado demasiadas veces en una hora");
        fallBackToBrowser("se deja WebView2", false);
        return;
    }
    logLine("ventana: el navegador de WebView2 ha terminado, se crea la vista de nuevo");
    browser.reset(); // closes the dead controller
    auto since = Clock::now();
    bool quitting = false;
    if (embedBrowser(false, quitting)) {
        logLine("ventana: WebView2 listo de nuevo en " +
                durationShort(std::chrono::round<std::chrono::milliseconds>(Clock::now() - since)));
    } else if (!quitting) {
        fallBackToBrowser("WebView2 no disponible", false);
    }
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool hasController = browser && browser->hasController();
    switch (msg) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT paints it all, without a black flash first
    case WM_PAINT:
        paintWindow(hwnd);
        return 0;
    case WM_TIMER:
        if (wp != slowTimer) break;
        KillTimer(hwnd, slowTimer);
        showBrowserButton(hwnd);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wp) == browserButtonId && HIWORD(wp) == BN_CLICKED && waiting &&
            !openedMeanwhile) {
            openMeanwhile();
            return 0;
        }
        break;
    case wmReload:
    case wmRecover:
    case wmGiveUp:
        // Dispatched by the wait for a view: the message loop handles them once it is over.
        if (embedding) {
            deferred.push_back({hwnd, msg, wp, lp, 0, {}});
            return 0;
        }
        break;
    case WM_MOVE:
        if (hasController) browser->notifyParentWindowPositionChanged();
        break;
    case WM_SIZE:
        if (waiting) {
            placeBrowserButton(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        if (hasController) {
            if (wp == SIZE_MINIMIZED || !IsWindowVisible(hwnd)) {
                browser->setVisible(false);
            } else {
                browser->setVisible(true);
                RECT rc{};
                GetClientRect(hwnd, &rc);
                browser->setBounds(rc);
            }
        }
        break;
    case WM_SHOWWINDOW:
        // Hidden by the close button or the page's hide action: so is the view.
        if (hasController && !wp) browser->setVisible(false);
        break;
    case WM_ACTIVATE:
        if (browser && wp != 0) focusBrowser();
        break;
    case WM_CLOSE:
        ShowWindow(hwnd, SW_HIDE); // closing hides; only the tray's quit ends the program
        return 0;
    case WM_GETMINMAXINFO: {
        // At 125 % on a 768-line screen the minimum alone is taller than the work area.
        WindowGeometry g =
            keepInWorkArea(windowGeometry(windowScale(hwnd), 0, 0),
                           workAreaOf(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {g.minWidth, g.minHeight};
        return 0;
    }
    case WM_DPICHANGED: {
        // Moved to a monitor with another scale: take the rectangle Windows suggests for it,
        // fitted to that monitor's work area.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        WindowGeometry g{r->left, r->top, r->right - r->left, r->bottom - r->top, 0, 0};
        g = keepInWorkArea(g, workAreaOf(MonitorFromRect(r, MONITOR_DEFAULTTONEAREST)));
        SetWindowPos(hwnd, nullptr, g.x, g.y, g.width, g.height, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case wmShow:
        ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
        wakeBrowser();
        SetForegroundWindow(hwnd);
        return 0;
    case wmQuit:
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND createMainWindow() {
    HMODULE module = nullptr;
    GetModuleHandleExW(0, nullptr, &module);
    auto largeIcon = static_cast<HICON>(
        LoadImageW(module, L"APP", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    auto smallIcon = static_cast<HICON>(LoadImageW(module, L"APP", IMAGE_ICON, 16, 16, LR_SHARED));
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = module;
    wc.hIcon = largeIcon;
    wc.hIconSm = smallIcon;
    wc.hCursor = arrow;
    wc.lpszClassName = L"TaveloVarnoWindow";
    RegisterClassExW(&wc);

    WindowGeometry g =
        windowGeometry(systemScale(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // Centred on a small screen at a large scale the window would be taller than the screen and
    // its title bar out of reach: fit it to the monitor it opens on, clear of the taskbar.
    POINT centre{g.x + g.width / 2, g.y + g.height / 2};
    g = keepInWorkArea(g, workAreaOf(MonitorFromPoint(centre, MONITOR_DEFAULTTOPRIMARY)));
    HWND hwnd = CreateWindowExW(0, L"TaveloVarnoWindow", L"Tavelo Varno", WS_OVERLAPPEDWINDOW, g.x,
                                g.y, g.width, g.height, nullptr, nullptr, module, nullptr);
    if (hwnd) {
        DWORD caption = 0xFBF6F6;
        DwmSetWindowAttribute(hwnd, dwmCaptionColor, &caption, sizeof caption);
    }
    return hwnd;
}

// Posts to the window; without one (no desktop to make it on) the first thread's loop gets it.
void postToWindow(UINT msg) {
    if (HWND w = mainWindow.load())
        PostMessageW(w, msg, 0, 0);
    else
        PostThreadMessageW(mainThread, msg, 0, 0);
}

void messageLoop() {
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return;
        if (msg.message == wmReload && browser) {
            syncBrowserVisibility();
            browser->navigate(pageAddress);
            continue;
        }
        if (msg.message == wmRecover) {
            recover(msg.wParam != 0);
            continue;
        }
        if (msg.message == wmGiveUp) {
            if (browser) fallBackToBrowser("la página no carga en WebView2", false);
            continue;
        }
        if (msg.hwnd == nullptr && msg.message == wmQuit) return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

void tellCannotStart(const std::string& message) {
    platform::showError(message);
}

void hideWindow() {
    // ShowWindow from another thread is carried out by the window's own thread.
    if (HWND w = mainWindow.load()) ShowWindow(w, SW_HIDE);
}

void runUI(App& app, const std::string& pageURL, bool showAtStart,
           const std::function<void()>& quit) {
    using platform::win::widen;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // One identity for the window and the tray icon, so the taskbar groups them as one program.
    SetCurrentProcessExplicitAppUserModelID(L"Tavelo.TaveloVarno");
    mainThread = GetCurrentThreadId();
    pageAddress = widen(pageURL);
    pageText = pageURL;
    theApp = &app;

    HWND hwnd = createMainWindow();
    mainWindow.store(hwnd);
    app.showUI.set([] { postToWindow(wmShow); });
    app.quitUI.set([] { postToWindow(wmQuit); });
    if (showAtStart && hwnd) {
        ShowWindow(hwnd, SW_SHOW);
        SetForegroundWindow(hwnd);
        waiting = true;     // painted with its lines from the first frame on
        UpdateWindow(hwnd); // not only once the wait for the view pumps messages
    }

    // The tray first: its icon and menu are there whatever the browser runtime does.
    startTray(app);

    started = Clock::now();
    bool quitting = false;
    if (embedBrowser(showAtStart, quitting)) {
        logLine("ventana: WebView2 listo en " + elapsedText());
        std::thread(pageLoadWatchdog).detach();
    } else if (!quitting) {
        fallBackToBrowser("WebView2 no disponible", showAtStart);
    }

    messageLoop();
    browser.reset(); // closes the controller, once, while the window's thread still runs
    quitTray();
    quit();
}

} // namespace tv
