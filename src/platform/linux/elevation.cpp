// Administrator rights and hidden child processes on Linux.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"
#include "platform/queue_tools.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::platform {

bool processElevated() {
    return ::geteuid() == 0;
}

Result<int> runAndWait(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return fail("no hay programa que ejecutar");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("no se pudo ejecutar: ") + posix::errnoText(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return fail("no se pudo ejecutar " + argv[0] + ": " + posix::errnoText(rc));
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            if (text.size() < 65536) text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = std::move(text);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<> runElevatedAndWait(const std::string&, const std::string&, std::chrono::milliseconds) {
    return fail("no se pudo pedir permiso de administrador: no disponible en este sistema");
}

QueueTool queueTool() {
    return QueueTool::lpadmin;
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    // A user's search path often lacks the administrator's folders, where lpadmin lives.
    std::string dirs = getEnv("PATH") + ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || dir[0] != '/') continue; // a relative folder depends on where we run
        std::string path = dir + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

} // namespace tv::platform
