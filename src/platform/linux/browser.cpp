// The default browser on Linux: xdg-open.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tv::platform {

void openBrowser(const std::string& url, std::function<void(const std::string&)> failed) {
    std::string prog = "xdg-open";
    std::string arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); err != 0) {
        if (failed) failed("no se pudo ejecutar xdg-open: " + posix::errnoText(err));
        return;
    }
    // Reap it without making anybody wait for the browser; xdg-open tells by its exit status
    // whether it found one (it fails, for one, in a session with no desktop).
    std::thread([pid, failed = std::move(failed)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!failed) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            failed("xdg-open terminó con el código " + std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            failed("xdg-open terminó por la señal " + std::to_string(WTERMSIG(status)));
    }).detach();
}

void openBrowser(const std::string& url) {
    openBrowser(url, {});
}

} // namespace tv::platform
