/*
 * Wraps the platform's file calls for the source store, turning their error codes into the
 * project's file exceptions. Absence is an ordinary answer and not a failure: reading a missing
 * file gives no text, and the existence check gives false.
 */
#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace Vestrel::Tamsel::Core::Detail {

Text ReadTextFileIfPresent(const fs::path& file) {
    std::string bytes;
    if (const std::error_code error = Lumapak::Platform::ReadWholeFile(file, bytes)) {
        // Only a missing file counts as absent; a file that exists but cannot be read must raise,
        // or the caller would take the store for an empty one.
        if (error == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        Lumapak::Core::ThrowFileFailure(file, error, "Could not read the file");
    }
    // As the platform's text reader: a source name in another encoding must not make every later
    // save of the store fail.
    return Lumapak::Core::Text::DecodeText(bytes);
}

void WriteTextFile(const fs::path& file, std::string_view text) {
    if (const std::error_code error = Lumapak::Platform::WriteFileAtomically(file, text)) {
        Lumapak::Core::ThrowFileFailure(file, error, "Could not write the file");
    }
}

void CreateFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        Lumapak::Core::ThrowFileFailure(folder, error, "Could not create the folder");
    }
}

bool FileExists(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

} // namespace Vestrel::Tamsel::Core::Detail
