// Direct device writes on Linux: a "/" path (a USB printer port, a serial tty, or a plain file in
// tests), with the serial line settings and write time limit when it is a tty.
#include "platform/linux/device_access.hpp"
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tv::platform {

namespace {

void setLine(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return; // settings unreadable: leave the line as it is
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CLOCAL;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST); // bytes go out unchanged
    tcsetattr(fd, TCSANOW, &tio);
}

} // namespace

OutputResult writeDevice(const std::string& target, std::string_view data) {
    int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        std::string why = posix::errnoText(err);
        if (std::string hint = linux_access::hintForThisUser(target, err); !hint.empty())
            why += "; " + hint;
        return posix::outputFail(OutputStage::open, why);
    }
    bool tty = ::isatty(fd);
    if (tty) {
        setLine(fd);
    } else {
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); // files and printer ports: plain blocking writes
    }
    std::string why;
    while (!data.empty()) {
        // One write call may take 5 s plus 2 ms per byte offered before it gives up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000) +
                        std::chrono::milliseconds(2 * data.size());
        std::size_t before = data.size();
        while (!data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                why = posix::errnoText(errno);
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        if (!why.empty() || data.size() == before) break;
    }
    ::close(fd);
    if (data.empty()) return {};
    if (why.empty()) why = "el dispositivo no aceptó datos en el tiempo de espera";
    return posix::outputFail(OutputStage::write, why);
}

} // namespace tv::platform
