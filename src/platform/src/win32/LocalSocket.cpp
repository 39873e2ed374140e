#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/MachinePipe.h"

#include "Lumapak/Platform/PathText.h"
#include "src/SystemToken.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WaitOrStop.h"
#include "src/win32/WideText.h"

#include <array>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sddl.h>

// A name is a named pipe of its own. The listener always keeps one server end waiting, so the name
// never lapses while it lives: no other process can take it between two clients, and a client that
// finds no pipe knows at once that nobody listens. Both ends exchange one byte on connecting: the
// client's lets the server read the client's identity (impersonation needs data from the client),
// the server's tells the client it was taken rather than merely connected to a waiting end.

namespace Lumapak::Platform {

namespace {

using detail::FromHandle;
using detail::ToHandle;
using detail::UniqueHandle;

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
// The system's limit for a pipe's whole name.
constexpr std::size_t kMaxPipeName = 256;
constexpr DWORD kRetryMs = 10;
// How long a connected client may take to send its first byte before it counts as gone.
constexpr DWORD kHelloMs = 5000;
constexpr char kHello = 2;
// Each direction's buffer: a write this size completes without a reader, as a socket's does (a
// buffer of 0 makes every write wait for the reader on some systems).
constexpr DWORD kBufferBytes = 65536;
constexpr char kTaken = 1;

[[noreturn]] void ThrowError(std::error_code code, const char* what) { throw std::system_error(code, what); }
[[noreturn]] void ThrowLast(const char* what) { ThrowError(detail::LastError(), what); }

std::wstring PipeName(std::string_view name) {
    if (name.empty() || name.find('\\') != std::string_view::npos) {
        ThrowError(std::make_error_code(std::errc::invalid_argument), "a pipe name is not empty and has no backslash");
    }
    std::wstring full = kPipePrefix + detail::Widen(name);
    if (full.size() > kMaxPipeName) {
        ThrowError(std::make_error_code(std::errc::filename_too_long), "the pipe name is too long");
    }
    return full;
}

// The end of the stream from the peer's side: it closed or is closing its end.
bool PeerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// One overlapped operation on `handle`: its result once the system finished it, the stop token
// fired or `timeoutMs` passed (then it is cancelled and its end awaited, so the buffer is free
// again). `error` is ERROR_SUCCESS, the operation's error, ERROR_OPERATION_ABORTED for a stop or
// WAIT_TIMEOUT.
class Overlapped {
public:
    Overlapped() {
        event_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) {
            ThrowLast("cannot create an event");
        }
        overlapped_.hEvent = event_.Get();
    }
    OVERLAPPED* Get() { return &overlapped_; }

    DWORD Finish(HANDLE handle, BOOL started, DWORD& transferred, const std::stop_token& stop,
                 DWORD timeoutMs = INFINITE) {
        transferred = 0;
        if (started) {
            return Result(handle, transferred);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return error;
        }
        return Await(handle, transferred, stop, timeoutMs);
    }

    // The end of an operation the system reported pending.
    DWORD Await(HANDLE handle, DWORD& transferred, const std::stop_token& stop, DWORD timeoutMs = INFINITE) {
        transferred = 0;
        const DWORD waited = detail::WaitOrStop(&overlapped_.hEvent, 1, timeoutMs, stop);
        if (waited == WAIT_OBJECT_0) {
            return Result(handle, transferred);
        }
        CancelIoEx(handle, &overlapped_);
        // Finished anyway before the cancel took: what it did counts.
        const DWORD late = Result(handle, transferred);
        if (late == ERROR_SUCCESS) {
            return late;
        }
        if (waited == detail::kWaitStopped) {
            return ERROR_OPERATION_ABORTED;
        }
        if (waited == WAIT_TIMEOUT) {
            return WAIT_TIMEOUT;
        }
        return late;
    }

private:
    DWORD Result(HANDLE handle, DWORD& transferred) {
        return GetOverlappedResult(handle, &overlapped_, &transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
};

DWORD ReadSome(HANDLE handle, void* buffer, DWORD size, DWORD& got, const std::stop_token& stop,
               DWORD timeoutMs = INFINITE) {
    Overlapped operation;
    const BOOL started = ReadFile(handle, buffer, size, nullptr, operation.Get());
    return operation.Finish(handle, started, got, stop, timeoutMs);
}

DWORD WriteSome(HANDLE handle, const void* data, DWORD size, DWORD& put, const std::stop_token& stop) {
    Overlapped operation;
    const BOOL started = WriteFile(handle, data, size, nullptr, operation.Get());
    return operation.Finish(handle, started, put, stop);
}

// Waits `ms` or until the stop token fires.
void Pause(const std::stop_token& stop, DWORD ms) { detail::WaitOrStop(nullptr, 0, ms, stop); }

// One byte each way, the framing both ends expect before the callers' data.
bool SendByte(HANDLE handle, char byte, const std::stop_token& stop) {
    DWORD put = 0;
    return WriteSome(handle, &byte, 1, put, stop) == ERROR_SUCCESS && put == 1;
}

bool ReceiveByte(HANDLE handle, char expected, const std::stop_token& stop, DWORD timeoutMs = INFINITE) {
    char byte = 0;
    DWORD got = 0;
    return ReadSome(handle, &byte, 1, got, stop, timeoutMs) == ERROR_SUCCESS && got == 1 && byte == expected;
}

// A security descriptor of the user alone, owner included: `rights` (in the descriptor language)
// for the user, nothing for anybody else.
class UserOnlySecurity {
public:
    explicit UserOnlySecurity(const wchar_t* rights) {
        const auto sid = Detail::SystemUserSid();
        if (!sid) {
            ThrowError(std::make_error_code(std::errc::permission_denied), "the current user has no identifier");
        }
        const std::wstring user = detail::Widen(*sid);
        const std::wstring sddl = L"O:" + user + L"D:P(A;;" + rights + L";;;" + user + L")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            ThrowLast("cannot describe the pipe's access");
        }
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    }
    ~UserOnlySecurity() { LocalFree(descriptor_); }
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
    SECURITY_ATTRIBUTES* Get() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

[[noreturn]] void ThrowInUse() {
    ThrowError(std::make_error_code(std::errc::address_in_use), "another listener owns the pipe name");
}

std::wstring OwnerMarkName(std::string_view name) { return L"Global\\vkz-pipe-owner." + detail::Widen(name); }

// The listener's mark on the name: a named object that lives exactly as long as the listener
// holds it, so a second listener is refused whether or not the system honours the first-instance
// flag of the pipe (some do not).
UniqueHandle ClaimOwnerMark(std::string_view name) {
    UserOnlySecurity security(L"GA");
    UniqueHandle owner(CreateMutexW(security.Get(), FALSE, OwnerMarkName(name).c_str()));
    const DWORD cause = GetLastError();
    if (!owner) {
        if (cause == ERROR_ACCESS_DENIED) {
            ThrowInUse();
        }
        ThrowError(detail::Win32Error(cause), "cannot mark the pipe name");
    }
    if (cause == ERROR_ALREADY_EXISTS) {
        ThrowInUse();
    }
    return owner;
}

// Whether a listener holds the name's mark: one that lives, or one that is still starting. Ends
// of the pipe alone (connections a gone listener handed out) are no listener.
bool ListenerLives(std::string_view name) {
    UniqueHandle mark(OpenMutexW(SYNCHRONIZE, FALSE, OwnerMarkName(name).c_str()));
    if (mark) {
        return true;
    }
    const DWORD cause = GetLastError();
    if (cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    // Somebody's mark that we may not open: it exists.
    return true;
}

// A server end of the pipe: both directions, bytes, overlapped, no remote clients, and the user's
// access alone, so no other account can connect or add an end. The first end takes the name only
// if no end of it exists.
UniqueHandle CreateServerEnd(const std::wstring& name, bool first) {
    // Full file access, as the system would store a generic grant.
    UserOnlySecurity security(L"FA");
    const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    UniqueHandle end(CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0,
                                      security.Get()));
    const DWORD cause = GetLastError();
    if (!end) {
        if (first && (cause == ERROR_ACCESS_DENIED || cause == ERROR_PIPE_BUSY)) {
            ThrowInUse();
        }
        ThrowError(detail::Win32Error(cause), "cannot create the pipe");
    }
    return end;
}

// Waits for a client on `end`: ERROR_SUCCESS once one is connected, ERROR_OPERATION_ABORTED for a
// stop, ERROR_NO_DATA when a client came and went before (the end is closing; the caller renews
// it), or the failure.
DWORD AwaitClient(HANDLE end, const std::stop_token& stop) {
    Overlapped connect;
    if (ConnectNamedPipe(end, connect.Get())) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_IO_PENDING) {
        return error;
    }
    DWORD ignored = 0;
    return connect.Await(end, ignored, stop);
}

struct PeerFacts {
    std::int64_t ProcessId = 0;
    std::string UserSid;
    bool Administrator = false;
    std::uint32_t Rid = 0;
};

PeerFacts FactsOfToken(HANDLE token) {
    PeerFacts facts;
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed == 0) {
        ThrowLast("cannot read the peer's user");
    }
    std::vector<unsigned char> buffer(needed);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
        ThrowLast("cannot read the peer's user");
    }
    PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user, &text)) {
        ThrowLast("cannot read the peer's user");
    }
    facts.UserSid = detail::Narrow(text);
    LocalFree(text);
    const UCHAR count = *GetSidSubAuthorityCount(user);
    facts.Rid = count > 0 ? static_cast<std::uint32_t>(*GetSidSubAuthority(user, count - 1u)) : 0;

    // The role check needs an impersonation token; a process token is copied into one first.
    TOKEN_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenType, &type, sizeof type, &size)) {
        ThrowLast("cannot read the peer's token");
    }
    UniqueHandle copy;
    HANDLE check = token;
    if (type == TokenPrimary) {
        HANDLE raw = nullptr;
        if (!DuplicateToken(token, SecurityIdentification, &raw)) {
            ThrowLast("cannot read the peer's token");
        }
        copy.Reset(raw);
        check = raw;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof administrators;
    BOOL member = FALSE;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) ||
        !CheckTokenMembership(check, administrators, &member)) {
        ThrowLast("cannot read the peer's role");
    }
    facts.Administrator = member != FALSE;
    return facts;
}

DWORD OwnSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        ThrowLast("cannot read the own session");
    }
    return session;
}

// The client, read through its own token while the server impersonates it.
PeerFacts ClientFacts(HANDLE end) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!GetNamedPipeClientProcessId(end, &pid) || !GetNamedPipeClientSessionId(end, &session)) {
        ThrowLast("cannot identify the client");
    }
    // Another session's process is not this login's, whatever account it runs as.
    if (session != OwnSession()) {
        ThrowError(std::make_error_code(std::errc::permission_denied), "the client runs in another session");
    }
    if (!ImpersonateNamedPipeClient(end)) {
        ThrowLast("cannot identify the client");
    }
    HANDLE raw = nullptr;
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
    const DWORD cause = GetLastError();
    if (!RevertToSelf()) {
        // Going on as the client would run this process's work under another identity.
        std::abort();
    }
    if (!opened) {
        ThrowError(detail::Win32Error(cause), "cannot identify the client");
    }
    UniqueHandle token(raw);
    PeerFacts facts = FactsOfToken(token.Get());
    facts.ProcessId = pid;
    return facts;
}

// The server, read through its process's token.
PeerFacts ServerFacts(HANDLE end) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!GetNamedPipeServerProcessId(end, &pid) || !GetNamedPipeServerSessionId(end, &session)) {
        ThrowLast("cannot identify the server");
    }
    if (session != OwnSession()) {
        ThrowError(std::make_error_code(std::errc::permission_denied), "the server runs in another session");
    }
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        ThrowLast("cannot identify the server");
    }
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) {
        ThrowLast("cannot identify the server");
    }
    UniqueHandle token(raw);
    PeerFacts facts = FactsOfToken(token.Get());
    facts.ProcessId = pid;
    return facts;
}

PeerFacts FactsOfPeer(HANDLE end) {
    DWORD flags = 0;
    if (!GetNamedPipeInfo(end, &flags, nullptr, nullptr, nullptr)) {
        ThrowLast("cannot identify the peer");
    }
    return (flags & PIPE_SERVER_END) != 0 ? ClientFacts(end) : ServerFacts(end);
}

} // namespace

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    }
    return *this;
}

LocalSocket::~LocalSocket() { Close(); }

void LocalSocket::Close() {
    if (fd_ != ClosedNativeHandle) {
        // The peer still reads what was written, then the end of the stream.
        CloseHandle(ToHandle(std::exchange(fd_, ClosedNativeHandle)));
    }
}

std::optional<std::size_t> LocalSocket::Read(std::span<std::byte> buffer, std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    if (buffer.empty()) {
        return 0;
    }
    const DWORD size = buffer.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    const DWORD error = ReadSome(ToHandle(fd_), buffer.data(), size, got, stop);
    if (error == ERROR_SUCCESS) {
        return got;
    }
    if (error == ERROR_OPERATION_ABORTED) {
        return std::nullopt;
    }
    if (PeerGone(error)) {
        return 0;
    }
    ThrowError(detail::Win32Error(error), "cannot read from the pipe");
}

bool LocalSocket::Write(std::span<const std::byte> data, std::stop_token stop) {
    while (!data.empty()) {
        if (stop.stop_requested()) {
            return false;
        }
        const DWORD size = data.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(data.size());
        DWORD put = 0;
        const DWORD error = WriteSome(ToHandle(fd_), data.data(), size, put, stop);
        data = data.subspan(put);
        if (error == ERROR_SUCCESS) {
            continue;
        }
        if (error == ERROR_OPERATION_ABORTED) {
            return false;
        }
        if (PeerGone(error)) {
            ThrowError(std::make_error_code(std::errc::broken_pipe), "the peer closed the pipe");
        }
        ThrowError(detail::Win32Error(error), "cannot write to the pipe");
    }
    return true;
}

std::pair<std::int64_t, std::uint32_t> LocalSocket::PeerCredentials() const {
    const PeerFacts facts = FactsOfPeer(ToHandle(fd_));
    return {facts.ProcessId, facts.Rid};
}

LocalPeerIdentity LocalSocket::Peer() const {
    PeerFacts facts = FactsOfPeer(ToHandle(fd_));
    return LocalPeerIdentity{facts.ProcessId, std::move(facts.UserSid), facts.Administrator};
}

std::filesystem::path LocalSocketPath(std::string_view name) {
    const std::wstring full = PipeName(name);
    return std::filesystem::path(full);
}

LocalSocketListener LocalSocketListener::Claim(std::string_view name) {
    const std::wstring full = PipeName(name);
    UniqueHandle owner = ClaimOwnerMark(name);
    UniqueHandle waiting = CreateServerEnd(full, true);
    return LocalSocketListener(std::filesystem::path(full), -1, FromHandle(owner.Release()),
                               FromHandle(waiting.Release()));
}

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::exchange(other.folder_, -1)),
      lock_(std::exchange(other.lock_, ClosedNativeHandle)),
      listening_(std::exchange(other.listening_, ClosedNativeHandle)) {}

LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        folder_ = std::exchange(other.folder_, -1);
        lock_ = std::exchange(other.lock_, ClosedNativeHandle);
        listening_ = std::exchange(other.listening_, ClosedNativeHandle);
    }
    return *this;
}

LocalSocketListener::~LocalSocketListener() { Release(); }

void LocalSocketListener::Release() noexcept {
    if (listening_ != ClosedNativeHandle) {
        // The last end of the name: the pipe goes with it, and a client waiting to be taken reads
        // the end of the stream.
        CloseHandle(ToHandle(std::exchange(listening_, ClosedNativeHandle)));
    }
    // The mark goes last, so no successor's pipe meets an end of ours.
    if (lock_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(lock_, ClosedNativeHandle)));
    }
}

std::optional<LocalSocket> LocalSocketListener::AcceptOne(std::stop_token stop) {
    const std::wstring full = path_.native();
    while (true) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const DWORD error = AwaitClient(ToHandle(listening_), stop);
        if (error == ERROR_OPERATION_ABORTED) {
            return std::nullopt;
        }
        // The next end waits before this one is handed on, so the name never lapses.
        UniqueHandle next = CreateServerEnd(full, false);
        UniqueHandle taken(ToHandle(std::exchange(listening_, FromHandle(next.Release()))));
        if (error != ERROR_SUCCESS && !PeerGone(error)) {
            ThrowError(detail::Win32Error(error), "cannot wait for a client");
        }
        if (error != ERROR_SUCCESS) {
            continue;
        }
        // A client that sends nothing, or gave up meanwhile, is skipped.
        if (!ReceiveByte(taken.Get(), kHello, stop, kHelloMs)) {
            if (stop.stop_requested()) {
                return std::nullopt;
            }
            continue;
        }
        if (SendByte(taken.Get(), kTaken, stop)) {
            return LocalSocket(FromHandle(taken.Release()));
        }
        if (stop.stop_requested()) {
            return std::nullopt;
        }
    }
}

std::optional<LocalSocket> ConnectLocalSocket(std::string_view name, std::stop_token stop) {
    const std::wstring full = PipeName(name);
    while (!stop.stop_requested()) {
        // Identification only: the server may learn who connects but never act as this user.
        UniqueHandle end(CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!end) {
            const DWORD cause = GetLastError();
            // No free end (the waiting one has a client ahead of us) or no end at all: whether to
            // wait depends on whether a listener lives.
            if (cause != ERROR_FILE_NOT_FOUND && cause != ERROR_PATH_NOT_FOUND && cause != ERROR_PIPE_BUSY) {
                ThrowError(detail::Win32Error(cause), "cannot connect to the pipe");
            }
            if (!ListenerLives(name)) {
                return std::nullopt;
            }
            Pause(stop, kRetryMs);
            continue;
        }
        if (SendByte(end.Get(), kHello, stop) && ReceiveByte(end.Get(), kTaken, stop)) {
            return LocalSocket(FromHandle(end.Release()));
        }
        // Stopped, or the listener went away before it took us: whether another listens is asked
        // again above.
    }
    return std::nullopt;
}

// --- Machine pipes ---------------------------------------------------------------------------

namespace {

// Read and write data, read attributes and extended attributes, read permissions, synchronize:
// both directions without the right to add server ends of the name.
constexpr DWORD kMachinePipeClientAccess = 0x12008B;

// A server end of a machine pipe: the system, the serving account and administrators have full
// access, every other account only a client's access, so nobody else adds ends to the name.
UniqueHandle CreateMachinePipeEnd(const std::wstring& name) {
    const auto sid = Detail::SystemUserSid();
    if (!sid) {
        ThrowError(std::make_error_code(std::errc::permission_denied), "the current user has no identifier");
    }
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + detail::Widen(*sid) + L")(A;;0x12008b;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        ThrowLast("cannot describe the pipe's access");
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    UniqueHandle end(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, mode,
                                      PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes));
    const DWORD cause = GetLastError();
    LocalFree(descriptor);
    if (!end) {
        ThrowError(detail::Win32Error(cause), "cannot create the pipe");
    }
    return end;
}

bool NamesEqualIgnoringCase(std::wstring_view left, std::wstring_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::towlower(left[i]) != std::towlower(right[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<LocalSocket> ConnectMachinePipe(std::string_view name, std::stop_token stop) {
    const std::wstring full = PipeName(name);
    while (!stop.stop_requested()) {
        // Identification only: the server may learn who connects but never act as this user.
        UniqueHandle end(CreateFileW(full.c_str(), kMachinePipeClientAccess, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (end) {
            return LocalSocket(FromHandle(end.Release()));
        }
        const DWORD cause = GetLastError();
        if (cause == ERROR_ACCESS_DENIED) {
            ThrowError(std::make_error_code(std::errc::permission_denied), "access to the pipe was denied");
        }
        if (cause == ERROR_PIPE_BUSY) {
            // Every end has a client: wait a moment for one to come free, then try again (another
            // client may take it first).
            WaitNamedPipeW(full.c_str(), kRetryMs);
            continue;
        }
        if (cause != ERROR_FILE_NOT_FOUND && cause != ERROR_PATH_NOT_FOUND) {
            ThrowError(detail::Win32Error(cause), "cannot connect to the pipe");
        }
        // Nobody serves it yet.
        Pause(stop, kRetryMs);
    }
    return std::nullopt;
}

bool MachinePipeExists(std::string_view name) {
    const std::wstring wanted = detail::Widen(name);
    WIN32_FIND_DATAW entry{};
    // Listing the pipe namespace takes no end of any pipe, as opening one would.
    const HANDLE listing = FindFirstFileW(L"\\\\.\\pipe\\*", &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        if (cause == ERROR_FILE_NOT_FOUND || cause == ERROR_NO_MORE_FILES) {
            return false;
        }
        ThrowError(detail::Win32Error(cause), "cannot list the machine's pipes");
    }
    bool found = false;
    do {
        found = NamesEqualIgnoringCase(entry.cFileName, wanted);
    } while (!found && FindNextFileW(listing, &entry));
    const DWORD cause = found ? ERROR_SUCCESS : GetLastError();
    FindClose(listing);
    if (!found && cause != ERROR_NO_MORE_FILES) {
        ThrowError(detail::Win32Error(cause), "cannot list the machine's pipes");
    }
    return found;
}

MachinePipeListener MachinePipeListener::Listen(std::string_view name) {
    const std::wstring full = PipeName(name);
    UniqueHandle waiting = CreateMachinePipeEnd(full);
    return MachinePipeListener(-1, std::string(name), -1, FromHandle(waiting.Release()));
}

MachinePipeListener::MachinePipeListener(MachinePipeListener&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), file_(std::move(other.file_)), lock_(std::exchange(other.lock_, -1)),
      listening_(std::exchange(other.listening_, ClosedNativeHandle)) {}

MachinePipeListener& MachinePipeListener::operator=(MachinePipeListener&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::exchange(other.folder_, -1);
        file_ = std::move(other.file_);
        lock_ = std::exchange(other.lock_, -1);
        listening_ = std::exchange(other.listening_, ClosedNativeHandle);
    }
    return *this;
}

MachinePipeListener::~MachinePipeListener() { Release(); }

void MachinePipeListener::Release() noexcept {
    if (listening_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(std::exchange(listening_, ClosedNativeHandle)));
    }
}

std::optional<LocalSocket> MachinePipeListener::AcceptOne(std::stop_token stop) {
    const std::wstring full = PipeName(file_);
    while (true) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const DWORD error = AwaitClient(ToHandle(listening_), stop);
        if (error == ERROR_OPERATION_ABORTED) {
            return std::nullopt;
        }
        // The next end waits before this one is handed on, so the name never lapses.
        UniqueHandle next = CreateMachinePipeEnd(full);
        UniqueHandle taken(ToHandle(std::exchange(listening_, FromHandle(next.Release()))));
        if (error == ERROR_SUCCESS) {
            return LocalSocket(FromHandle(taken.Release()));
        }
        if (!PeerGone(error)) {
            ThrowError(detail::Win32Error(error), "cannot wait for a client");
        }
        // A client that came and went before it was taken is skipped.
    }
}

std::int32_t MachinePipeServerProcessId(const LocalSocket& pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(ToHandle(pipe.fd_), &pid)) {
        const DWORD cause = GetLastError();
        // A server that went away is told as the contract's closed connection.
        if (PeerGone(cause)) {
            ThrowError(std::make_error_code(cause == ERROR_PIPE_NOT_CONNECTED ? std::errc::not_connected
                                                                              : std::errc::broken_pipe),
                       "the pipe's server is gone");
        }
        ThrowError(detail::Win32Error(cause), "cannot identify the pipe's server");
    }
    if (pid > 0x7FFFFFFFu) {
        ThrowError(std::make_error_code(std::errc::value_too_large), "the pipe server's process id is out of range");
    }
    return static_cast<std::int32_t>(pid);
}

std::string MachinePipeServerAccountSid(const LocalSocket&, const PeerProcess& server) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(ToHandle(server.pidfd_), TOKEN_QUERY, &raw)) {
        ThrowLast("cannot read the pipe server's account");
    }
    const UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0) {
        ThrowLast("cannot read the pipe server's account");
    }
    std::vector<unsigned char> buffer(needed);
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed)) {
        ThrowLast("cannot read the pipe server's account");
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        ThrowLast("cannot read the pipe server's account");
    }
    std::string sid = detail::Narrow(text);
    LocalFree(text);
    return sid;
}

PeerProcess PeerProcess::Open(std::int32_t pid) {
    if (pid <= 0) {
        throw std::system_error(std::make_error_code(std::errc::no_such_process), "no process of that id");
    }
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        const DWORD cause = GetLastError();
        // An id no process has is refused as an invalid parameter.
        if (cause == ERROR_INVALID_PARAMETER) {
            throw std::system_error(std::make_error_code(std::errc::no_such_process), "no process of that id");
        }
        ThrowError(detail::Win32Error(cause), "cannot open the process");
    }
    if (GetProcessId(process.Get()) != static_cast<DWORD>(pid)) {
        ThrowError(detail::Win32Error(ERROR_INVALID_HANDLE), "the opened process is not the one of that id");
    }
    return PeerProcess(pid, FromHandle(process.Release()));
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, ClosedNativeHandle)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ != ClosedNativeHandle) {
            CloseHandle(ToHandle(pidfd_));
        }
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, ClosedNativeHandle);
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ != ClosedNativeHandle) {
        CloseHandle(ToHandle(pidfd_));
    }
}

std::int32_t PeerProcess::SessionId() const {
    DWORD session = 0;
    if (!ProcessIdToSessionId(static_cast<DWORD>(pid_), &session)) {
        ThrowLast("cannot read the process's session");
    }
    // Asked by id, so the answer counts only when the process held open is still the one of that id.
    DWORD code = 0;
    if (!GetExitCodeProcess(ToHandle(pidfd_), &code) || code != STILL_ACTIVE) {
        throw std::system_error(std::make_error_code(std::errc::no_such_process), "the process has ended");
    }
    if (session > 0x7FFFFFFFu) {
        ThrowError(std::make_error_code(std::errc::value_too_large), "the process's session is out of range");
    }
    return static_cast<std::int32_t>(session);
}

} // namespace Lumapak::Platform
