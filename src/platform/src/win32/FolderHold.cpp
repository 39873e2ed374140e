#include "Lumapak/Platform/FolderHold.h"

#include <utility>

// Not available on Windows yet: a folder handle takes no byte-range lock, so the shared hold needs
// a lock file of its own. Until it has one every open fails, and no caller believes it holds a
// folder it does not.

namespace Lumapak::Platform {

FolderHold::~FolderHold() = default;

FolderHold::FolderHold(FolderHold&& other) noexcept : fd_(std::exchange(other.fd_, ClosedNativeHandle)) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    fd_ = std::exchange(other.fd_, ClosedNativeHandle);
    return *this;
}

FolderHold FolderHold::Open(const std::filesystem::path&, std::error_code& error) {
    error = std::make_error_code(std::errc::function_not_supported);
    return {};
}

bool FolderHold::TryHoldAlone() const noexcept { return false; }

std::error_code FolderHold::HoldShared() const noexcept {
    return std::make_error_code(std::errc::function_not_supported);
}

void FolderHold::RemoveOwnFile(std::string_view) const noexcept {}

} // namespace Lumapak::Platform
