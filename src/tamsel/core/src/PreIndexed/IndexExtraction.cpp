/*
 * Makes and recognises extraction file names from one set of constants, and takes the lock of the
 * source folder in a fixed order: open, try to hold alone, sweep, hold shared. Failing to hold
 * alone only skips the sweep, while failing to open or to share throws.
 */
#include "src/PreIndexed/IndexExtraction.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <system_error>
#include <vector>

namespace Vestrel::Tamsel::Core::Detail {

namespace fs = std::filesystem;
namespace Str = Lumapak::Core::Text;

namespace {

constexpr std::string_view Prefix = "index.";
constexpr std::string_view Suffix = ".tmp";
// A GUID's 36 characters less its four hyphens, so a full name has 6 + 32 + 4 = 42.
constexpr std::size_t HexDigits = 32;

} // namespace

std::string NewExtractionFileName() {
    return std::string(Prefix) + Str::ReplaceAll(Str::Guid::NewGuid().ToString(), "-", "") + std::string(Suffix);
}

bool IsExtractionFileName(std::string_view name) {
    // The exact length is settled first, so the substr below covers precisely the digits between
    // prefix and suffix.
    if (name.size() != Prefix.size() + HexDigits + Suffix.size() || !name.starts_with(Prefix) ||
        !name.ends_with(Suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(Prefix.size(), HexDigits);
    return digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

ExtractionHold::ExtractionHold(const fs::path& folder) {
    std::error_code error;
    hold_ = Lumapak::Platform::FolderHold::Open(folder, error);
    if (error) {
        Lumapak::Core::ThrowFileFailure(folder, error, "Could not open the source folder");
    }
    // Held alone, no extraction runs: every extraction file is one a killed refresh left.
    // Best effort: a file that cannot be judged or removed stays for a later refresh.
    if (hold_.TryHoldAlone()) {
        for (const auto& name : Lumapak::Platform::ListFileNames(hold_.Handle(), IsExtractionFileName)) {
            hold_.RemoveOwnFile(name);
        }
    }
    // Asked for whether or not the sweep ran, so the constructor ends with a shared hold or
    // throws.
    if (const std::error_code shared = hold_.HoldShared()) {
        Lumapak::Core::ThrowFileFailure(folder, shared, "Could not hold the source folder");
    }
}

ExtractionHold::~ExtractionHold() = default;

} // namespace Vestrel::Tamsel::Core::Detail
