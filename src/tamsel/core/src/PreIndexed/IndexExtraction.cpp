#include "src/PreIndexed/IndexExtraction.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vestrel::Tamsel::Core::Detail {

namespace fs = std::filesystem;
namespace Str = Lumapak::Core::Text;

namespace {

constexpr std::string_view Prefix = "index.";
constexpr std::string_view Suffix = ".tmp";
constexpr std::size_t HexDigits = 32;

// Best effort: a file that cannot be judged or removed stays for a later refresh.
void RemoveLeftExtractionFiles(int folder) {
    for (const auto& name : Lumapak::Platform::ListFileNames(folder, IsExtractionFileName)) {
        struct stat facts {};
        if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode) &&
            facts.st_uid == ::geteuid()) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

bool Lock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string NewExtractionFileName() {
    return std::string(Prefix) + Str::ReplaceAll(Str::Guid::NewGuid().ToString(), "-", "") + std::string(Suffix);
}

bool IsExtractionFileName(std::string_view name) {
    if (name.size() != Prefix.size() + HexDigits + Suffix.size() || !name.starts_with(Prefix) ||
        !name.ends_with(Suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(Prefix.size(), HexDigits);
    return digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

ExtractionHold::ExtractionHold(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        Lumapak::Core::ThrowFileFailure(folder, std::error_code(errno, std::generic_category()),
                                        "Could not open the source folder");
    }
    // Held alone, no extraction runs: every extraction file is one a killed refresh left.
    if (Lock(fd_, LOCK_EX | LOCK_NB)) {
        RemoveLeftExtractionFiles(fd_);
    }
    if (!Lock(fd_, LOCK_SH)) {
        const std::error_code error(errno, std::generic_category());
        ::close(fd_);
        Lumapak::Core::ThrowFileFailure(folder, error, "Could not hold the source folder");
    }
}

ExtractionHold::~ExtractionHold() { ::close(fd_); }

} // namespace Vestrel::Tamsel::Core::Detail
