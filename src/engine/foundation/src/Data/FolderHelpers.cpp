#include "src/Data/FolderHelpers.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/FileSystem.h"

#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Core::Data::Detail {

bool FileExists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool FolderExists(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

void CreateFolder(const fs::path& folder) {
    const std::error_code error = Platform::CreatePrivateFolders(folder);
    if (!error) {
        return;
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        throw AccessError("Access to the folder is denied: " + Platform::PathToUtf8(folder));
    }
    throw FileError("Could not create the folder (" + error.message() + ")", folder);
}

// Replaces the file whole; a link of that name is replaced too, never written through.
void WriteTextFile(const fs::path& file, std::string_view text) {
    if (auto error = Platform::WriteFileAtomically(file, text)) {
        throw FileError("Could not write the file (" + error.message() + ")", file);
    }
}

} // namespace Lumapak::Core::Data::Detail
