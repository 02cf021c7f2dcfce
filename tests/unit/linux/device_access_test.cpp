#include "platform/linux/device_access.hpp"
#include "printers/print.hpp"
#include "printers/status.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tv;
namespace da = tv::platform::linux_access;

TEST(DeviceAccess, GroupAndAdviceByDeviceName) {
    const std::string join = "añade tu usuario al grupo ";
    struct Case {
        std::string path;
        int err;
        std::string want;
    } cases[] = {
        {"/dev/usb/lp0", EACCES,
         join + "lp («sudo usermod -aG lp ana») y vuelve a iniciar la sesión"},
        {"/dev/lp1", EPERM, join + "lp («sudo usermod -aG lp ana») y vuelve a iniciar la sesión"},
        {"/dev/ttyS0", EACCES,
         join + "dialout («sudo usermod -aG dialout ana») y vuelve a iniciar la sesión"},
        {"/dev/ttyUSB12", EACCES,
         join + "dialout («sudo usermod -aG dialout ana») y vuelve a iniciar la sesión"},
        {"/dev/ttyACM0", EACCES,
         join + "dialout («sudo usermod -aG dialout ana») y vuelve a iniciar la sesión"},
        // Names that only look alike, and other paths: no group to name.
        {"/dev/ttyUSB", EACCES, "pide al administrador del equipo permiso para escribir en él"},
        {"/dev/lpx0", EACCES, "pide al administrador del equipo permiso para escribir en él"},
        {"/srv/tickets", EACCES, "pide al administrador del equipo permiso para escribir en él"},
        // Not a question of permission: no advice.
        {"/dev/usb/lp0", ENOENT, ""},
        {"/dev/ttyUSB0", EBUSY, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(da::accessHint(c.path, c.err, "ana"), c.want) << c.path << " " << c.err;
}

namespace {

struct Seen {
    std::string status;
    std::string printError;
};

Seen checkAndPrint(const std::string& target) {
    Seen s;
    PrinterStatus st = checkPrinter(target, systemDevices());
    s.status = st.Detail + (st.OK ? " [ok]" : "");
    auto r = writeCOM(target, "x");
    s.printError = r ? "" : r.error().text;
    return s;
}

// Root may open anything, whatever its mode: as root the check runs in a child that has become
// the unprivileged user first, so that the refusal is the system's own.
Seen checkAndPrintUnprivileged(const std::string& target, std::string& user) {
    if (::geteuid() != 0) {
        user = ::getpwuid(::geteuid())->pw_name;
        return checkAndPrint(target);
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no unprivileged user on this machine");
    user = nobody->pw_name;
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        Seen s = checkAndPrint(target);
        std::string out = s.status + '\n' + s.printError;
        ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the unprivileged check failed");
    auto nl = out.find('\n');
    return {out.substr(0, nl), out.substr(nl + 1)};
}

} // namespace

// A file with mode 000 named like a printer port or serial line stands in for a device node
// that the user's groups do not reach.
TEST(DeviceAccess, UnwritableDeviceNamesTheGroupInStatusAndPrintError) {
    test::TempDir dir;
    std::filesystem::permissions(dir.path, std::filesystem::perms(0755));
    struct Case {
        std::string name, group;
    } cases[] = {{"lp0", "lp"}, {"ttyUSB0", "dialout"}};
    for (const Case& c : cases) {
        std::string target = dir.file(c.name);
        std::ofstream(target).close();
        ASSERT_EQ(::chmod(target.c_str(), 0), 0);
        std::string user;
        Seen s = checkAndPrintUnprivileged(target, user);
        std::string hint = "añade tu usuario al grupo " + c.group + " («sudo usermod -aG " +
                           c.group + " " + user + "») y vuelve a iniciar la sesión";
        EXPECT_EQ(s.status, "Sin permiso para usar " + target + ": " + hint);
        EXPECT_TRUE(s.printError.starts_with("no se pudo abrir " + target + ": ")) << s.printError;
        EXPECT_TRUE(s.printError.ends_with("; " + hint)) << s.printError;

        // The same node once writable: ready, and no advice.
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        s = checkAndPrintUnprivileged(target, user);
        EXPECT_EQ(s.status, "Puerto " + target + " disponible [ok]");
        EXPECT_EQ(s.printError, "");
    }
}
