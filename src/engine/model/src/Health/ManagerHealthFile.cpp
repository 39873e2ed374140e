#include "src/Health/ManagerHealthFile.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Health {

std::optional<ManagerHealthRecords> ReadManagerHealthFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return std::nullopt;
    }
    std::string bytes;
    if (const std::error_code error = Platform::ReadWholeFile(file, bytes)) {
        Core::ThrowFileFailure(file, error, "Could not read the file");
    }
    std::optional<ManagerHealthRecords> records = ManagerHealthJsonContext::Read(Core::Text::StripBom(bytes));
    if (records) {
        std::unordered_set<std::string_view, Core::Text::OrdinalIgnoreCaseHash, Core::Text::OrdinalIgnoreCaseEqual>
            names;
        for (const auto& entry : *records) {
            if (!names.insert(entry.first).second) {
                throw Core::InvalidDataError("The manager name '" + entry.first + "' appears more than once.");
            }
        }
    }
    return records;
}

void WriteManagerHealthFile(const fs::path& file, const ManagerHealthRecords& records) {
    if (const std::error_code error = Platform::CreatePrivateFolders(file.parent_path())) {
        Core::ThrowFileFailure(file.parent_path(), error, "Could not create the folder");
    }
    if (const std::error_code error = Platform::WriteFileAtomically(file, ManagerHealthJsonContext::Write(records))) {
        Core::ThrowFileFailure(file, error, "Could not write the file");
    }
}

} // namespace Lumapak::PackageEngine::Health
