#include "Lumapak/Platform/FileProtection.h"

#include "src/SystemFileProtection.h"

namespace Lumapak::Platform::Detail {

std::optional<FileProtection> SystemFileProtection(const std::filesystem::path& path, std::error_code& error) {
    // Not available on Windows yet: the owner and the writers come from the file's security
    // descriptor, which is not read here. Failing, the file never counts as administrator-only.
    (void)path;
    error = std::make_error_code(std::errc::function_not_supported);
    return std::nullopt;
}

} // namespace Lumapak::Platform::Detail
