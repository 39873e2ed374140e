#pragma once
// The machine's named pipes: Unix-domain stream sockets in one folder of the system
// (MachinePipeFolder), which any account may serve and every user may reach. A pipe's name says
// nothing about who serves it, so a client asks the system who is at the other end (the server's
// credentials recorded when it started listening) before it trusts the server.
//
// On Windows a name is the named pipe "\\.\pipe\<name>" of the machine, whatever session serves
// it: the client asks for identification only, and the server's process comes from
// GetNamedPipeServerProcessId, its account from that process's token. MachinePipeFolder,
// AccountSidOf and the server's uid are the Linux stand-in's alone.
//
// Blocking calls take a std::stop_token; failures of the system are std::system_error.

#include "Lumapak/Platform/LocalSocket.h"

#include "Lumapak/Platform/NativeHandle.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// VKZ_MACHINE_PIPE_FOLDER when set, else "/run/vkz/pipes".
std::filesystem::path MachinePipeFolder();

// Connects to the server of `name`. Like waiting for a named pipe, a pipe nobody serves yet (no
// socket, or one nobody listens on) is tried again every 10 ms until the stop token fires: none
// then. A denied access raises std::system_error with permission_denied.
std::optional<LocalSocket> ConnectMachinePipe(std::string_view name, std::stop_token stop = {});

// Whether a pipe of that name is served: the folder holds a socket of that name and a listener of
// it lives (holds the lock beside it), so the socket a killed server left is none. Nothing
// connects. A folder that does not exist holds none; a folder or lock file that cannot be read
// raises std::system_error.
bool MachinePipeExists(std::string_view name);

// The server side of one name (for servers, and for the tests' stand-in of one): the socket
// (mode 0666) is bound and listening, and a shared lock on the lock file beside it (mode 0644,
// left in the folder) is held, while the listener lives; a socket file left at the name is
// replaced.
class MachinePipeListener {
public:
    static MachinePipeListener Listen(std::string_view name);
    MachinePipeListener(MachinePipeListener&& other) noexcept;
    MachinePipeListener& operator=(MachinePipeListener&& other) noexcept;
    MachinePipeListener(const MachinePipeListener&) = delete;
    MachinePipeListener& operator=(const MachinePipeListener&) = delete;
    // Removes the socket file.
    ~MachinePipeListener();
    // The next client, or none when the stop token fired first.
    std::optional<LocalSocket> AcceptOne(std::stop_token stop = {});

private:
    MachinePipeListener(int folder, std::string file, int lock, NativeHandle listening) noexcept
        : folder_(folder), file_(std::move(file)), lock_(lock), listening_(listening) {}
    void Release() noexcept;
    int folder_ = -1;
    // The socket file's name; on Windows the pipe's name.
    std::string file_;
    int lock_ = -1;
    // The listening socket; on Windows the server end waiting for the next client.
    NativeHandle listening_ = ClosedNativeHandle;
};

// The security identifier a service sees for an account: uid 0 is the system account
// ("S-1-5-18"), every other uid UserSidOf.
std::string AccountSidOf(std::uint32_t uid);

// The process id of the server of a connected machine pipe, as the system recorded it. Raises
// std::system_error when the system cannot tell (a server that is gone: not_connected,
// broken_pipe or connection_reset).
std::int32_t MachinePipeServerProcessId(const LocalSocket& pipe);

class PeerProcess;
// The security identifier (text form) of the account that serves `pipe`, whose process `server`
// is held open: on Linux AccountSidOf the uid the server listened as, on Windows the user of the
// server process's token. Raises std::system_error when the system refuses to tell.
std::string MachinePipeServerAccountSid(const LocalSocket& pipe, const PeerProcess& server);

// A process held open by its process descriptor, so what is asked of it never reaches another
// process that later gets the same id.
class PeerProcess {
public:
    // Opens the process of that id; raises std::system_error (no_such_process) when none runs, and
    // on Windows (the system's error) when the system refuses to open it.
    static PeerProcess Open(std::int32_t pid);
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    std::int32_t Id() const noexcept { return pid_; }
    // The process's session (its session leader's id, the Windows session's stand-in); raises
    // std::system_error (no_such_process) once the process has ended.
    std::int32_t SessionId() const;

private:
    friend std::string MachinePipeServerAccountSid(const LocalSocket& pipe, const PeerProcess& server);
    PeerProcess(std::int32_t pid, NativeHandle pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    std::int32_t pid_ = 0;
    NativeHandle pidfd_ = ClosedNativeHandle;
};

} // namespace Lumapak::Platform
