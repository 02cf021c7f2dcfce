// The embedded browser view: a small layer over the WebView2 COM interfaces, declared here from
// their published order because no SDK header is available to this build. Everything about
// WebView2 stays behind this class; the window code sees only these few operations.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace tv::webview {

struct State;

class BrowserView {
public:
    BrowserView();
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Creates the environment (with this user-data folder) and a controller on the window,
    // pumping the thread's messages until both exist. False at once when neither the loader
    // nor an installed runtime can be found, or when creation fails.
    bool embed(HWND parent, const std::wstring& userDataFolder,
               std::function<void()> onNavigationCompleted);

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
