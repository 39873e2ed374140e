/*
 * Carries the loopback servers' socket calls on Linux, as thin wrappers over POSIX descriptors
 * that keep no state between calls. A listening or connected descriptor goes out as a Socket, is
 * passed back into the other calls, and stays open until the caller gives it to CloseSocket. Only
 * a failure to listen throws; the other calls report failure by their result or not at all.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace VkzTest::Http::detail {

namespace {
int Fd(Socket socket) { return static_cast<int>(socket); }

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}
} // namespace

Socket ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    // The order matters: bind to port 0 makes the kernel pick a free port, and getsockname then
    // writes that port into address. The first failing step skips the rest.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

Socket AcceptConnection(Socket listening) {
    // Sockets here are blocking, so this waits for a client unless WaitReadable reported one
    // first.
    const int fd = ::accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

Socket ConnectToLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

bool WaitReadable(Socket socket, int milliseconds) {
    pollfd p{Fd(socket), POLLIN, 0};
    // A time-out (0) and an error (-1) both give false.
    return ::poll(&p, 1, milliseconds) > 0;
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) { return ::recv(Fd(socket), buffer, size, 0); }

long SendSome(Socket socket, const char* data, std::size_t size) {
    return ::send(Fd(socket), data, size, MSG_NOSIGNAL);
}

void ShutdownSending(Socket socket) { ::shutdown(Fd(socket), SHUT_WR); }

void CloseSocket(Socket socket) { ::close(Fd(socket)); }

void SetReceiveTimeout(Socket socket, int milliseconds) {
    // 1500 ms becomes 1 s and 500000 µs; 0 means no limit.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void BlockBrokenPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask covers the calling thread and threads it starts later.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

} // namespace VkzTest::Http::detail
