#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/MachinePipe.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "src/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

using detail::UniqueFd;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string SocketFileName(std::string_view name, std::string_view prefix = "cli-") {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(name.data(), name.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 16) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot hash the socket name");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string file(prefix);
    for (unsigned int i = 0; i < 16; ++i) {
        file += kHex[digest[i] >> 4];
        file += kHex[digest[i] & 0xF];
    }
    return file;
}

fs::path RuntimeFolder() {
    std::error_code error;
    auto folder = UserRuntimeDirectory(error);
    if (error) {
        throw std::system_error(error, "the private runtime folder is not available");
    }
    return folder;
}

// The folder opened without following a link and checked again on the descriptor, so what is
// bound or connected to is the folder that was found private.
UniqueFd OpenPrivateFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        ThrowErrno("cannot open the runtime folder");
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        ThrowErrno("cannot inspect the runtime folder");
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "the runtime folder is not private to this user");
    }
    return fd;
}

// A socket path through the open folder: short whatever the folder's own path is.
sockaddr_un AddressIn(int folder, const std::string& file) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::system_error(std::make_error_code(std::errc::filename_too_long), "socket path too long");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd NewSocket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        ThrowErrno("cannot create a socket");
    }
    return fd;
}

// Waits until fd is ready for `events` or the stop token fires (false then). `timeoutMs` -1 waits
// without a limit; when it passes, the answer is true as if ready, for the caller to try again.
bool WaitReady(int fd, short events, const std::stop_token& stop, int timeoutMs = -1) {
    if (stop.stop_requested()) {
        return false;
    }
    UniqueFd wake;
    std::optional<std::stop_callback<std::function<void()>>> callback;
    if (stop.stop_possible()) {
        wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake) {
            ThrowErrno("cannot create an event descriptor");
        }
        const int wakeFd = wake.Get();
        callback.emplace(stop, std::function<void()>([wakeFd] {
                             const std::uint64_t one = 1;
                             [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
                         }));
    }
    std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wake.Get(), POLLIN, 0}};
    const nfds_t count = wake ? 2 : 1;
    while (true) {
        const int ready = ::poll(fds.data(), count, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("cannot wait on a socket");
        }
        if (stop.stop_requested()) {
            return false;
        }
        return true;
    }
}

constexpr int kQueueLength = 64;
constexpr int kRetryMs = 10;
// What a listener sends on taking a client.
constexpr char kTaken = 1;

// Waits for the listener's byte on a connected socket: the socket, or none when the stop token
// fired or the listener closed the connection first (it went away while we were queued).
std::optional<UniqueFd> AwaitTaken(UniqueFd& fd, const std::stop_token& stop) {
    while (true) {
        char byte = 0;
        const auto got = ::recv(fd.Get(), &byte, 1, 0);
        if (got == 1) {
            return std::move(fd);
        }
        if (got == 0) {
            return std::nullopt;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ECONNRESET || errno == EPIPE) {
            return std::nullopt;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ThrowErrno("cannot read from the socket");
        }
        if (!WaitReady(fd.Get(), POLLIN, stop)) {
            return std::nullopt;
        }
    }
}

// Whether a process holds the name's lock file: a listener that lives, or one that is starting.
// A lock file that does not exist has no holder.
bool ListenerLives(int folder, const std::string& file) {
    UniqueFd lock(::openat(folder, (file + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno("cannot open the socket's lock file");
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_OFD_GETLK, &probe) != 0) {
        ThrowErrno("cannot inspect the socket's lock file");
    }
    return probe.l_type != F_UNLCK;
}

} // namespace

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalSocket::~LocalSocket() { Close(); }

void LocalSocket::Close() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

std::optional<std::size_t> LocalSocket::Read(std::span<std::byte> buffer, std::stop_token stop) {
    while (true) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ThrowErrno("cannot read from the socket");
        }
        if (!WaitReady(fd_, POLLIN, stop)) {
            return std::nullopt;
        }
    }
}

bool LocalSocket::Write(std::span<const std::byte> data, std::stop_token stop) {
    while (!data.empty()) {
        if (stop.stop_requested()) {
            return false;
        }
        const auto sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            data = data.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ThrowErrno("cannot write to the socket");
        }
        if (!WaitReady(fd_, POLLOUT, stop)) {
            return false;
        }
    }
    return true;
}

std::pair<std::int64_t, std::uint32_t> LocalSocket::PeerCredentials() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        ThrowErrno("cannot identify the peer");
    }
    return {credentials.pid, credentials.uid};
}

LocalPeerIdentity LocalSocket::Peer() const {
    const auto [pid, uid] = PeerCredentials();
    LocalPeerIdentity peer;
    peer.ProcessId = pid;
    peer.UserSid = UserSidOf(uid);
    peer.Administrator = IsAdministratorUser(uid);
    return peer;
}

fs::path LocalSocketPath(std::string_view name) { return RuntimeFolder() / SocketFileName(name); }

LocalSocketListener LocalSocketListener::Claim(std::string_view name) {
    const std::string file = SocketFileName(name);
    UniqueFd folder = OpenPrivateFolder(RuntimeFolder());
    UniqueFd lock(::openat(folder.Get(), (file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) {
        ThrowErrno("cannot open the socket's lock file");
    }
    // An open-file-description lock, so a client can ask whether a listener lives without taking it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            throw std::system_error(std::make_error_code(std::errc::address_in_use),
                                    "another listener owns the socket name");
        }
        ThrowErrno("cannot lock the socket's lock file");
    }
    // Nobody lives who could own the file at our name: a crashed owner's, replaced.
    if (::unlinkat(folder.Get(), file.c_str(), 0) != 0 && errno != ENOENT) {
        ThrowErrno("cannot remove a stale socket file");
    }
    // Bound once for the listener's life: a client arriving while another is served waits in the
    // queue instead of being reset when a server end closes.
    UniqueFd listening = NewSocket();
    const sockaddr_un address = AddressIn(folder.Get(), file);
    if (::bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ThrowErrno("cannot bind the socket");
    }
    if (::fchmodat(folder.Get(), file.c_str(), 0600, 0) != 0) {
        const int saved = errno;
        ::unlinkat(folder.Get(), file.c_str(), 0);
        errno = saved;
        ThrowErrno("cannot restrict the socket file");
    }
    if (::listen(listening.Get(), kQueueLength) != 0) {
        const int saved = errno;
        ::unlinkat(folder.Get(), file.c_str(), 0);
        errno = saved;
        ThrowErrno("cannot listen on the socket");
    }
    auto path = RuntimeFolder() / file;
    return LocalSocketListener(std::move(path), folder.Release(), lock.Release(), listening.Release());
}

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::exchange(other.folder_, -1)), lock_(std::exchange(other.lock_, -1)),
      listening_(std::exchange(other.listening_, -1)) {}

LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        folder_ = std::exchange(other.folder_, -1);
        lock_ = std::exchange(other.lock_, -1);
        listening_ = std::exchange(other.listening_, -1);
    }
    return *this;
}

LocalSocketListener::~LocalSocketListener() { Release(); }

void LocalSocketListener::Release() noexcept {
    if (folder_ >= 0) {
        // Removed before the lock goes, so no successor's file is ever removed.
        ::unlinkat(folder_, path_.filename().c_str(), 0);
        ::close(std::exchange(folder_, -1));
    }
    if (listening_ >= 0) {
        ::close(std::exchange(listening_, -1));
    }
    if (lock_ >= 0) {
        ::close(std::exchange(lock_, -1));
    }
}

std::optional<LocalSocket> LocalSocketListener::AcceptOne(std::stop_token stop) {
    while (true) {
        if (!WaitReady(listening_, POLLIN, stop)) {
            return std::nullopt;
        }
        UniqueFd client(::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                ThrowErrno("cannot accept a client");
            }
            continue;
        }
        // The client counts itself connected only once this byte arrives; the buffer of a new
        // connection is empty, so the send never waits. A client that gave up while queued is gone.
        if (::send(client.Get(), &kTaken, 1, MSG_NOSIGNAL) == 1) {
            return LocalSocket(client.Release());
        }
        if (errno != EPIPE && errno != ECONNRESET) {
            ThrowErrno("cannot answer a client");
        }
    }
}

std::optional<LocalSocket> ConnectLocalSocket(std::string_view name, std::stop_token stop) {
    const std::string file = SocketFileName(name);
    UniqueFd folder = OpenPrivateFolder(RuntimeFolder());
    const sockaddr_un address = AddressIn(folder.Get(), file);
    while (!stop.stop_requested()) {
        UniqueFd fd = NewSocket();
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (auto taken = AwaitTaken(fd, stop)) {
                return LocalSocket(taken->Release());
            }
            // The listener went away before it took us; whether another comes is asked below.
        } else if (errno == EAGAIN || errno == EINTR) {
            // The queue is full: clients ahead of us are waiting.
            WaitReady(-1, 0, stop, kRetryMs);
            continue;
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            ThrowErrno("cannot connect to the socket");
        }
        if (!ListenerLives(folder.Get(), file)) {
            return std::nullopt;
        }
        WaitReady(-1, 0, stop, kRetryMs);
    }
    return std::nullopt;
}

// --- Machine pipes ---------------------------------------------------------------------------

namespace {

UniqueFd OpenMachinePipeFolder() {
    const fs::path folder = MachinePipeFolder();
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        ThrowErrno("cannot open the machine's pipe folder");
    }
    return fd;
}

} // namespace

fs::path MachinePipeFolder() {
    if (auto folder = GetEnvironmentVariable("VKZ_MACHINE_PIPE_FOLDER"); folder && !folder->empty()) {
        return *folder;
    }
    return "/run/vkz/pipes";
}

std::optional<LocalSocket> ConnectMachinePipe(std::string_view name, std::stop_token stop) {
    const std::string file = SocketFileName(name, "pipe-");
    while (!stop.stop_requested()) {
        // Opened again on every try: the folder may appear only with its first server.
        UniqueFd folder(::open(MachinePipeFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder) {
            const sockaddr_un address = AddressIn(folder.Get(), file);
            UniqueFd fd = NewSocket();
            if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                return LocalSocket(fd.Release());
            }
            if (errno == EINPROGRESS) {
                // A Unix socket completes at once or refuses; a pending one is ready when writable.
                if (!WaitReady(fd.Get(), POLLOUT, stop)) {
                    return std::nullopt;
                }
                int result = 0;
                socklen_t size = sizeof result;
                if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &result, &size) == 0 && result == 0) {
                    return LocalSocket(fd.Release());
                }
                errno = result;
            }
            if (errno == EACCES || errno == EPERM) {
                throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                        "access to the pipe was denied");
            }
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR) {
                ThrowErrno("cannot connect to the pipe");
            }
        } else if (errno == EACCES) {
            throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                    "access to the pipe folder was denied");
        } else if (errno != ENOENT) {
            ThrowErrno("cannot open the machine's pipe folder");
        }
        WaitReady(-1, 0, stop, kRetryMs);
    }
    return std::nullopt;
}

bool MachinePipeExists(std::string_view name) {
    const std::string file = SocketFileName(name, "pipe-");
    UniqueFd folder(::open(MachinePipeFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno("cannot open the machine's pipe folder");
    }
    struct stat entry {};
    if (::fstatat(folder.Get(), file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno("cannot list the machine's pipes");
    }
    // A socket whose server was killed stays behind; only a living listener's lock makes it a pipe.
    return S_ISSOCK(entry.st_mode) && ListenerLives(folder.Get(), file);
}

MachinePipeListener MachinePipeListener::Listen(std::string_view name) {
    std::string file = SocketFileName(name, "pipe-");
    UniqueFd folder = OpenMachinePipeFolder();
    // A shared lock for the listener's whole life, which the system drops however the server ends:
    // a client asks it whether anyone still listens without connecting. Shared, since a pipe may
    // have several servers; readable by every account, as every account may ask.
    UniqueFd lock(::openat(folder.Get(), (file + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!lock) {
        ThrowErrno("cannot open the pipe's lock file");
    }
    if (::fchmod(lock.Get(), 0644) != 0) {
        // Another account's file: its mode stands.
    }
    if (::unlinkat(folder.Get(), file.c_str(), 0) != 0 && errno != ENOENT) {
        ThrowErrno("cannot remove a stale pipe");
    }
    UniqueFd listening = NewSocket();
    const sockaddr_un address = AddressIn(folder.Get(), file);
    if (::bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ThrowErrno("cannot bind the pipe");
    }
    // Every user may connect; who serves is told by the system, not by the file.
    if (::fchmodat(folder.Get(), file.c_str(), 0666, 0) != 0 || ::listen(listening.Get(), kQueueLength) != 0) {
        const int saved = errno;
        ::unlinkat(folder.Get(), file.c_str(), 0);
        errno = saved;
        ThrowErrno("cannot listen on the pipe");
    }
    // Taken once the socket listens: between removing a stale socket and listening on the new one
    // the name is no pipe yet, and a client asking then is told so instead of finding no socket.
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_OFD_SETLK, &shared) != 0) {
        const int saved = errno;
        ::unlinkat(folder.Get(), file.c_str(), 0);
        errno = saved;
        ThrowErrno("cannot lock the pipe's lock file");
    }
    return MachinePipeListener(folder.Release(), std::move(file), lock.Release(), listening.Release());
}

MachinePipeListener::MachinePipeListener(MachinePipeListener&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), file_(std::move(other.file_)), lock_(std::exchange(other.lock_, -1)),
      listening_(std::exchange(other.listening_, -1)) {}

MachinePipeListener& MachinePipeListener::operator=(MachinePipeListener&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::exchange(other.folder_, -1);
        file_ = std::move(other.file_);
        lock_ = std::exchange(other.lock_, -1);
        listening_ = std::exchange(other.listening_, -1);
    }
    return *this;
}

MachinePipeListener::~MachinePipeListener() { Release(); }

void MachinePipeListener::Release() noexcept {
    if (folder_ >= 0) {
        // Removed before the lock goes, so the socket is never seen without a living listener. The
        // lock file stays: another server of the name may hold it.
        ::unlinkat(folder_, file_.c_str(), 0);
        ::close(std::exchange(folder_, -1));
    }
    if (listening_ >= 0) {
        ::close(std::exchange(listening_, -1));
    }
    if (lock_ >= 0) {
        ::close(std::exchange(lock_, -1));
    }
}

std::optional<LocalSocket> MachinePipeListener::AcceptOne(std::stop_token stop) {
    while (true) {
        if (!WaitReady(listening_, POLLIN, stop)) {
            return std::nullopt;
        }
        UniqueFd client(::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client) {
            return LocalSocket(client.Release());
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            ThrowErrno("cannot accept a client");
        }
    }
}

std::string AccountSidOf(std::uint32_t uid) { return uid == 0 ? "S-1-5-18" : UserSidOf(uid); }

std::int32_t MachinePipeServerProcessId(const LocalSocket& pipe) {
    return static_cast<std::int32_t>(pipe.PeerCredentials().first);
}

std::string MachinePipeServerAccountSid(const LocalSocket& pipe, const PeerProcess&) {
    return AccountSidOf(pipe.PeerCredentials().second);
}

PeerProcess PeerProcess::Open(std::int32_t pid) {
    if (pid <= 0) {
        throw std::system_error(std::make_error_code(std::errc::no_such_process), "no process of that id");
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ThrowErrno("cannot open the process");
    }
    return PeerProcess(pid, pidfd);
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, -1)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

std::int32_t PeerProcess::SessionId() const {
    const pid_t session = ::getsid(pid_);
    if (session < 0) {
        ThrowErrno("cannot read the process's session");
    }
    // Asked by id, so the answer counts only when the process held open is still the one of that id.
    pollfd ended{pidfd_, POLLIN, 0};
    if (::poll(&ended, 1, 0) != 0) {
        throw std::system_error(std::make_error_code(std::errc::no_such_process), "the process has ended");
    }
    return session;
}

} // namespace Lumapak::Platform
