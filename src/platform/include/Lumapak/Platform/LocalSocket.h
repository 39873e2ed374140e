#pragma once
// The named pipe's stand-in: a Unix-domain stream socket of one user. A name stands for a socket
// file in the user's private runtime folder (UserRuntimeDirectory: a folder of the user's, mode
// 0700, checked), so no other account can reach it; the file is named after a digest of the name,
// which may be longer than a socket path allows.
//
// One listener owns a name at a time: it holds an exclusive lock beside the socket for its whole
// life, so a second listener is refused while the first lives, and the socket file a crashed owner
// left is replaced. Like a pipe of one instance, the listener serves one client per server end:
// clients arriving while one is served wait in the socket's queue, and a client counts itself
// connected only when the listener has taken it (the listener's first byte), never when the
// system merely queued it.
//
// On Windows a name is the named pipe "\\.\pipe\<name>" itself (names there ignore letter case
// and hold no backslash): its access list admits this user alone, remote clients are refused, and
// the listener keeps one server end waiting for its whole life, so the name never lapses between
// clients; a client there waits for the listener's byte just the same.
//
// Blocking calls take a std::stop_token; a stop request ends them early. Failures of the system are
// std::system_error.

#include "Lumapak/Platform/NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace Lumapak::Platform {

// Who is at the other end of a connection, as the system recorded it when that process connected
// or started listening.
struct LocalPeerIdentity {
    std::int64_t ProcessId = 0;
    // The user's security identifier text (UserSidOf of its effective uid).
    std::string UserSid;
    // Whether that user counts as an administrator (IsAdministratorUser).
    bool Administrator = false;
    bool operator==(const LocalPeerIdentity&) const = default;
};

// One connected end. Reads and writes may run on two threads at once.
class LocalSocket {
public:
    LocalSocket(LocalSocket&& other) noexcept;
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
    ~LocalSocket();

    // Reads what is there, up to buffer.size() bytes (waiting for at least one): the count, 0 at the
    // end of the stream, none when the stop token fired first. A peer that closed with data unread
    // raises std::system_error (ECONNRESET).
    std::optional<std::size_t> Read(std::span<std::byte> buffer, std::stop_token stop = {});
    // Writes all of data; false when the stop token fired first (a part may be written). A peer
    // that closed raises std::system_error (EPIPE or ECONNRESET); never a signal.
    bool Write(std::span<const std::byte> data, std::stop_token stop = {});
    // The process at the other end. Raises std::system_error when the system cannot tell, and on
    // Windows (permission_denied) when the peer runs in another session.
    LocalPeerIdentity Peer() const;
    // The same as the system's numbers: the process id and the effective uid it had when it
    // connected or started listening (on Windows the last part of its user's identifier).
    std::pair<std::int64_t, std::uint32_t> PeerCredentials() const;
    // Closes the connection; the peer reads the end of the stream. Closing twice does nothing.
    void Close();

private:
    friend class LocalSocketListener;
    friend std::optional<LocalSocket> ConnectLocalSocket(std::string_view name, std::stop_token stop);
    friend class MachinePipeListener;
    friend std::optional<LocalSocket> ConnectMachinePipe(std::string_view name, std::stop_token stop);
    friend std::int32_t MachinePipeServerProcessId(const LocalSocket& pipe);
    explicit LocalSocket(NativeHandle fd) noexcept : fd_(fd) {}
    NativeHandle fd_ = ClosedNativeHandle;
};

// The socket file that stands for `name`: the private runtime folder joined with "cli-" and the
// first 32 hexadecimal digits of the name's SHA-256. Raises std::system_error when the folder
// cannot be made or is not private. On Windows the pipe's path; a name with a backslash, an empty
// one or one too long for a pipe raises std::system_error.
std::filesystem::path LocalSocketPath(std::string_view name);

// The owner of one name.
class LocalSocketListener {
public:
    // Claims the name. A live listener of the name (in this or another process) makes it raise
    // std::system_error with address_in_use; a socket file no live listener holds is replaced.
    // Other failures (the folder is not private) raise std::system_error too.
    // The socket is bound (mode 0600) and listening from here on, until the listener goes.
    static LocalSocketListener Claim(std::string_view name);

    LocalSocketListener(LocalSocketListener&& other) noexcept;
    LocalSocketListener& operator=(LocalSocketListener&& other) noexcept;
    LocalSocketListener(const LocalSocketListener&) = delete;
    LocalSocketListener& operator=(const LocalSocketListener&) = delete;
    // Removes the socket file and gives the name up.
    ~LocalSocketListener();

    // One server end: waits for the next queued client and takes it (sends it the byte that tells
    // it so; a client that gave up meanwhile is skipped). The connected end, or none when the stop
    // token fired first.
    std::optional<LocalSocket> AcceptOne(std::stop_token stop = {});

    const std::filesystem::path& Path() const { return path_; }

private:
    LocalSocketListener(std::filesystem::path path, int folder, NativeHandle lock, NativeHandle listening) noexcept
        : path_(std::move(path)), folder_(folder), lock_(lock), listening_(listening) {}
    void Release() noexcept;
    std::filesystem::path path_;
    int folder_ = -1;
    NativeHandle lock_ = ClosedNativeHandle;
    NativeHandle listening_ = ClosedNativeHandle;
};

// Connects to the listener of `name` and waits until it takes this client (its byte, consumed
// here), until the stop token fires: none then. While a process holds the name's lock (a listener
// that serves another client or is still starting) a missing or refusing socket is tried again
// every 10 ms; when no process holds it there is no listener and the answer is none at once.
// Failures other than "nobody listens" (the runtime folder is not private, access denied) raise
// std::system_error.
std::optional<LocalSocket> ConnectLocalSocket(std::string_view name, std::stop_token stop = {});

} // namespace Lumapak::Platform
