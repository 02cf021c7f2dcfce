// The single-instance claim on Linux: a loopback listener the local server adopts later.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::platform {

Result<std::intptr_t> listenLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + posix::errnoText(errno));
    // On Linux this only allows rebinding over connections left in TIME_WAIT by a previous run;
    // it never lets two listeners share the port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The longest backlog the system allows (as on Windows): the single I/O thread may be busy
    // for a moment while a burst of connections arrives (a page opening many event streams), and
    // a full backlog makes the kernel drop new connections, which then wait a second to retry.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::string text = std::string("listen 127.0.0.1:") + std::to_string(port) + ": " +
                           posix::errnoText(errno);
        ::close(fd);
        return fail(std::move(text));
    }
    return static_cast<std::intptr_t>(fd);
}

void closeSocket(std::intptr_t socket) {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

} // namespace tv::platform
