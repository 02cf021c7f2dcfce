// The running program's own file on Linux: whether an update or a removal took it away, and
// starting the new version in place of this process.
#include "platform/program_file.hpp"
#include "platform/linux/errors.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform {

namespace {

constexpr const char* runningImage = "/proc/self/exe";
constexpr std::string_view namelessMark = " (deleted)";

// Stat of /proc/self/exe reaches the file this process runs from even after it lost its name,
// and then counts no links to it.
bool runningFileNameless() {
    struct stat running {};
    return ::stat(runningImage, &running) == 0 && running.st_nlink == 0;
}

// The path the program was started from: the link names it, followed by " (deleted)" once the
// file lost that name. Empty when the link cannot be read.
std::string programPath(bool nameless) {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink(runningImage, buf, PATH_MAX);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    if (nameless && path.ends_with(namelessMark)) path.resize(path.size() - namelessMark.size());
    return path;
}

} // namespace

ProgramFile programFileNow() {
    if (!runningFileNameless()) return ProgramFile::same;
    std::string path = programPath(true);
    if (path.empty()) return ProgramFile::same;
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ProgramFile::removed : ProgramFile::same;
    // Something that cannot be started is no version to go on with.
    if (!S_ISREG(now.st_mode) || ::access(path.c_str(), X_OK) != 0) return ProgramFile::removed;
    return ProgramFile::replaced;
}

Result<> restartProgram(const std::vector<std::string>& args) {
    std::string path = programPath(runningFileNameless());
    if (path.empty()) return fail("no se sabe dónde está el programa");
    std::vector<std::string> owned{path};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new run starts with no signal blocked, as any start from the session would.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), argv.data());
    return fail(path + ": " + posix::errnoText(errno));
}

} // namespace tv::platform
