// The Linux shell: no window; the page opens in the default browser, the tray is an item on the
// session bus when there is one, and SIGINT, SIGTERM or SIGHUP (or the quit hook) ends the agent
// in order.
#include "shell/ui.hpp"

#include "shell/linux/notify.hpp"
#include "shell/linux/tray_sni.hpp"

#include "core/log.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tv {

namespace {

// The signal handler may only write to a pipe; the first thread reads it. The byte is the
// signal's number, 0 for the quit hook (whose caller has logged why).
int wakeFds[2] = {-1, -1};

void wake(char why) {
    [[maybe_unused]] ssize_t n = ::write(wakeFds[1], &why, 1);
}

extern "C" void onTerminate(int sig) {
    int saved = errno;
    wake(static_cast<char>(sig));
    errno = saved;
}

// SIGHUP comes when the terminal or the session that started the agent goes away.
constexpr int endSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signalName(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

// The page in the default browser; one that cannot be opened (a session with no desktop) is said
// in the log, where the shop's support will look.
void openPage(const std::string& url) {
    platform::openBrowser(
        url, [](const std::string& why) { logLine("no se pudo abrir el navegador: " + why); });
}

} // namespace

void runUI(App& app, const std::string& pageURL, bool showAtStart,
           const std::function<void()>& quit) {
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe there is no orderly way out: a signal ends the process as usual.
        for (;;)
            ::pause();
    }
    {
        // Reads block; only the writing end must never stall a signal handler.
        ::fcntl(wakeFds[0], F_SETFL, 0);
        struct sigaction sa {};
        sa.sa_handler = onTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : endSignals)
            sigaction(sig, &sa, nullptr);

        app.showUI.set([pageURL] { openPage(pageURL); });
        app.quitUI.set([] { wake(0); });
        if (showAtStart) openPage(pageURL);
        auto tray = startSniTray(app);

        char b = 0;
        while (::read(wakeFds[0], &b, 1) < 0 && errno == EINTR) {
        }
        if (b != 0) logLine(std::string("se cierra por la señal ") + signalName(b));
        // A second signal during the shutdown ends the process the usual way.
        for (int sig : endSignals)
            signal(sig, SIG_DFL);
        stopSniTray(tray);
    }
    quit();
}

void tellCannotStart(const std::string& message) {
    // A start from the menu or at log-on has no terminal: the notification is what is seen.
    platform::showError(message);
    (void)notifyDesktop(message);
}

void hideWindow() {}

} // namespace tv
