// The embedded browser view: a small layer over Microsoft's WebView2 interfaces and loader.
// Everything about WebView2 stays behind this class; the window code sees only these few
// operations.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace tv::webview {

struct State;

// What the runtime tells the view while it runs, delivered on the window's thread.
struct Events {
    std::function<void()> navigationCompleted;
    // The browser process ended: the view is dead and must be created again.
    std::function<void()> browserGone;
    // Only the page's renderer ended or hangs: a reload brings it back.
    std::function<void()> rendererGone;
    // The first creation attempt failed and a second one follows after a short pause.
    std::function<void()> retrying;
    // What follows when there is no view, for the failure's log line ("se abre el navegador").
    std::function<std::string()> fallbackOutcome;
};

class BrowserView {
public:
    BrowserView();
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Loads WebView2Loader.dll from the program's folder, checks the runtime's version, then
    // creates the environment (with this user-data folder) and a controller on the window,
    // pumping the thread's messages meanwhile. Each step has a time limit; a failed attempt is
    // made once more with a fresh environment unless the failure says it cannot help. Every
    // failure is logged with its code. False when there is no view; `quitting` is then set when
    // the wait ended because the program is quitting.
    bool embed(HWND parent, const std::wstring& userDataFolder, Events events, bool& quitting);

    bool hasController() const;
    void setVisible(bool visible);
    void setBounds(const RECT& bounds);
    void notifyParentWindowPositionChanged();
    void moveFocus();
    // Background colour, then the switches the page doesn't want (menus, dev tools, status
    // bar, zoom, pinch zoom, browser keys). Failures are ignored.
    void configure();
    void navigate(const std::wstring& url);

private:
    std::shared_ptr<State> s_;
};

} // namespace tv::webview
