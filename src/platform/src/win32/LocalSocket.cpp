#include "Lumapak/Platform/LocalSocket.h"

#include <system_error>

// Not available on Windows yet: the named-pipe server and client (owner-only security) have no
// body here. Claiming and connecting raise, so no caller takes "nobody listens" for an answer.

namespace Lumapak::Platform {

namespace {

[[noreturn]] void NotAvailable() {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Local connections between programs are not available on this system yet");
}

} // namespace

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    return *this;
}

LocalSocket::~LocalSocket() = default;

std::optional<std::size_t> LocalSocket::Read(std::span<std::byte>, std::stop_token) { NotAvailable(); }

bool LocalSocket::Write(std::span<const std::byte>, std::stop_token) { NotAvailable(); }

LocalPeerIdentity LocalSocket::Peer() const { NotAvailable(); }

std::pair<std::int64_t, std::uint32_t> LocalSocket::PeerCredentials() const { NotAvailable(); }

void LocalSocket::Close() { fd_ = ClosedNativeHandle; }

std::filesystem::path LocalSocketPath(std::string_view) { NotAvailable(); }

LocalSocketListener LocalSocketListener::Claim(std::string_view) { NotAvailable(); }

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::exchange(other.folder_, -1)), lock_(std::exchange(other.lock_, -1)),
      listening_(std::exchange(other.listening_, -1)) {}

LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
    path_ = std::move(other.path_);
    folder_ = std::exchange(other.folder_, -1);
    lock_ = std::exchange(other.lock_, -1);
    listening_ = std::exchange(other.listening_, -1);
    return *this;
}

LocalSocketListener::~LocalSocketListener() = default;

std::optional<LocalSocket> LocalSocketListener::AcceptOne(std::stop_token) { NotAvailable(); }

void LocalSocketListener::Release() noexcept {}

std::optional<LocalSocket> ConnectLocalSocket(std::string_view, std::stop_token) { NotAvailable(); }

} // namespace Lumapak::Platform
