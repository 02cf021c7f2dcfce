// The program's own path, starting another program on Linux (the uninstaller), and whether the
// session starts the program.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"
#include "platform/session.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tv::platform {

Result<std::string> executablePath() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return fail(std::string("/proc/self/exe: ") + posix::errnoText(errno));
    return std::string(buf, static_cast<std::size_t>(n));
}

Result<> shellOpen(const std::string& path) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(path + ": " + posix::errnoText(rc));
    // Reaped in the background so that it never stays behind as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

namespace {

constexpr const char* autostartName = "autostart/tavelo-varno.desktop";

// Lists separated by ':' (the XDG folder lists); empty items are left out.
std::vector<std::string> folderList(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

// The package puts the entry in /etc/xdg/autostart; a user's entry of the same name in their
// own folder replaces it, and turns the start off when it says Hidden=true.
bool startsAtLogOn() {
    std::string home = getEnv("XDG_CONFIG_HOME");
    if (home.empty() && !getEnv("HOME").empty()) home = joinPath(getEnv("HOME"), ".config");
    if (!home.empty()) {
        if (auto own = readFile(joinPath(home, autostartName)))
            return own->find("\nHidden=true") == std::string::npos;
    }
    std::string dirs = getEnv("XDG_CONFIG_DIRS");
    for (const std::string& dir : folderList(dirs.empty() ? "/etc/xdg" : dirs))
        if (pathExists(joinPath(dir, autostartName))) return true;
    return false;
}

} // namespace tv::platform
