#pragma once
// The few socket calls of the loopback test servers (LoopbackHttp.h), over POSIX sockets on Linux
// (LoopbackSocket.cpp) and Winsock on Windows (win32/LoopbackSocket.cpp), so the servers' code
// stands once.

#include <cstddef>
#include <cstdint>

namespace VkzTest::Http::detail {

// A descriptor on Linux, a SOCKET's value on Windows; kNoSocket for none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system chose, which `port` receives; raises
// when none can be made.
Socket ListenOnLoopback(int& port);
// The next connection to a listening socket; kNoSocket when there is none.
Socket AcceptConnection(Socket listening);
// A connection to 127.0.0.1:port; kNoSocket when refused.
Socket ConnectToLoopback(int port);
// Whether the socket has something to read (or has ended) within the time.
bool WaitReadable(Socket socket, int milliseconds);
// The bytes read, 0 at the end, negative on an error.
long ReceiveSome(Socket socket, char* buffer, std::size_t size);
// The bytes sent (never raising a signal on a closed peer), negative on an error.
long SendSome(Socket socket, const char* data, std::size_t size);
void ShutdownSending(Socket socket);
void CloseSocket(Socket socket);
// Lets a read of the socket give up after the time, so a peer that sends nothing frees its
// server's thread.
void SetReceiveTimeout(Socket socket, int milliseconds);
// Writes of this thread to a closed peer fail instead of raising a signal (Linux's SIGPIPE, which
// a library's own writes may not suppress); Windows raises none.
void BlockBrokenPipeSignal();

} // namespace VkzTest::Http::detail
