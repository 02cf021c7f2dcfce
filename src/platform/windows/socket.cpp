// The single-instance claim on Windows: an exclusive loopback listener (never SO_REUSEADDR,
// which would let a second agent bind the same port).
#include "platform/windows/win.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tv::platform {

namespace {
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
} // namespace

Result<std::intptr_t> listenLoopback(std::uint16_t port) {
    if (!winsockReady()) return win::sysFail("WSAStartup", static_cast<DWORD>(WSAGetLastError()));
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return win::sysFail("socket", static_cast<DWORD>(WSAGetLastError()));
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, SOMAXCONN) != 0) {
        auto err = win::sysFail("listen 127.0.0.1:" + std::to_string(port),
                                static_cast<DWORD>(WSAGetLastError()));
        closesocket(s);
        return err;
    }
    return static_cast<std::intptr_t>(s);
}

void closeSocket(std::intptr_t socket) {
    if (socket != static_cast<std::intptr_t>(INVALID_SOCKET))
        closesocket(static_cast<SOCKET>(socket));
}

} // namespace tv::platform
