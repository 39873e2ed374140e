#include "LoopbackSocket.h"

#include <stdexcept>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

namespace VkzTest::Http::detail {

namespace {

SOCKET Raw(Socket socket) { return static_cast<SOCKET>(socket); }

// Winsock serves a process only after WSAStartup; once for the test program's life.
void StartWinsock() {
    // If the initialiser throws, the static stays uninitialised and the next call tries again.
    static const bool started = [] {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::runtime_error("cannot start Winsock");
        }
        return true;
    }();
    (void)started;
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// Sockets that no child process inherits, as SOCK_CLOEXEC does on Linux.
SOCKET NewSocket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace

Socket ListenOnLoopback(int& port) {
    StartWinsock();
    const SOCKET s = NewSocket();
    // Port 0 lets the system pick a free port, which getsockname then reads back into `address`.
    sockaddr_in address = Loopback(0);
    int size = sizeof address;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

Socket AcceptConnection(Socket listening) {
    const SOCKET s = ::accept(Raw(listening), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // An accepted socket does not come from NewSocket, so inheritance is turned off here.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

Socket ConnectToLoopback(int port) {
    StartWinsock();
    const SOCKET s = NewSocket();
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    sockaddr_in address = Loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

bool WaitReadable(Socket socket, int milliseconds) {
    WSAPOLLFD p{Raw(socket), POLLRDNORM, 0};
    // A timeout (0) and an error (negative) both give false.
    return WSAPoll(&p, 1, milliseconds) > 0;
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
    // Returns 0 once the peer has finished sending, and a negative value on error or timeout.
    return ::recv(Raw(socket), buffer, static_cast<int>(size), 0);
}

long SendSome(Socket socket, const char* data, std::size_t size) {
    return ::send(Raw(socket), data, static_cast<int>(size), 0);
}

// The peer sees the end of the stream, while this end can still receive.
void ShutdownSending(Socket socket) { ::shutdown(Raw(socket), SD_SEND); }

void CloseSocket(Socket socket) { ::closesocket(Raw(socket)); }

void SetReceiveTimeout(Socket socket, int milliseconds) {
    // Winsock takes this timeout as a DWORD of milliseconds; 0 means no limit.
    const DWORD limit = static_cast<DWORD>(milliseconds);
    ::setsockopt(Raw(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// Windows raises no SIGPIPE, so there is nothing to block.
void BlockBrokenPipeSignal() {}

} // namespace VkzTest::Http::detail
