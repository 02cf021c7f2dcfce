// The program's own path and starting another program on Linux (the uninstaller).
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

} // namespace tv::platform
