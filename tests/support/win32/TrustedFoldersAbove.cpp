// Windows has no mode bits to read back: an entry inside `base` reads as an administrator's, closed
// to others, a link when it is one. Cases that open a folder to others through mode bits (0777)
// cannot be made here and stay with Linux.
#include "TrustedFoldersAbove.h"

#include "Lumapak/Platform/FileProtection.h"

#include <optional>
#include <system_error>
#include <utility>

namespace VkzTest {

namespace fs = std::filesystem;
using Lumapak::Platform::FileProtection;

TrustedFoldersAbove::TrustedFoldersAbove(fs::path base, std::function<void(const fs::path&)> onQuery) {
    Lumapak::Platform::SetFakeFileProtectionQuery(
        [base = fs::weakly_canonical(base),
         onQuery = std::move(onQuery)](const fs::path& path, std::error_code& error) -> std::optional<FileProtection> {
            if (onQuery) {
                onQuery(path);
            }
            error.clear();
            const auto relative = path.lexically_relative(base);
            if (relative.empty() || *relative.begin() == "..") {
                return FileProtection{};
            }
            const auto status = fs::symlink_status(path, error);
            if (error || status.type() == fs::file_type::not_found) {
                if (!error) {
                    error = std::make_error_code(std::errc::no_such_file_or_directory);
                }
                return std::nullopt;
            }
            return FileProtection{status.type() == fs::file_type::symlink, 0, false};
        });
}

TrustedFoldersAbove::~TrustedFoldersAbove() { Lumapak::Platform::SetFakeFileProtectionQuery({}); }

} // namespace VkzTest
