// The Linux shell: no window; the page opens in the default browser, the tray is an item on the
// session bus when there is one, and SIGINT, SIGTERM or SIGHUP (or the quit hook) ends the agent
// in order.
#include "shell/ui.hpp"

#include "shell/linux/notify.hpp"
#include "shell/linux/tray_sni.hpp"

#include "core/log.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"

#include <memory>
#include <stop_token>

namespace tv {

namespace {

// The page in the default browser; one that cannot be opened (a session with no desktop) is said
// in the log, where the shop's support will look.
void openPage(const std::string& url) {
    platform::openBrowser(
        url, [](const std::string& why) { logLine("no se pudo abrir el navegador: " + why); });
}

} // namespace

void runUI(App& app, const std::string& pageURL, bool showAtStart,
           const std::function<void()>& quit) {
    // The signals are caught before anything shows, so that none ends the agent out of order.
    platform::catchEndSignals();
    // The hook may be called after this returns: what it stops is its own.
    auto quitting = std::make_shared<std::stop_source>();
    app.showUI.set([pageURL] { openPage(pageURL); });
    app.quitUI.set([quitting] { quitting->request_stop(); });
    if (showAtStart) openPage(pageURL);
    auto tray = startSniTray(app);

    if (std::string sig = platform::waitEndSignal(quitting->get_token()); !sig.empty())
        logLine("se cierra por la señal " + sig);
    stopSniTray(tray);
    quit();
}

void tellCannotStart(const std::string& message) {
    // A start from the menu or at log-on has no terminal: the notification is what is seen.
    platform::showError(message);
    (void)notifyDesktop(message);
}

void hideWindow() {}

} // namespace tv
