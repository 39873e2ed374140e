#pragma once
// The files an index extraction writes beside the index before it renames one over it, and the
// removal of those a killed refresh left. While it extracts, a refresh holds the source folder
// shared (a lock of the folder itself, which ends with the process however it ends); the files
// are removed only by one that holds the folder alone, so never one that a running refresh writes.

#include "Lumapak/Platform/FolderHold.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

// A new name of the form "index.<32 hexadecimal digits>.tmp".
std::string NewExtractionFileName();
// Whether `name` has exactly that form.
bool IsExtractionFileName(std::string_view name);

class ExtractionHold {
public:
    // Holds `folder` shared until destroyed. When no other process holds it, first removes its
    // extraction files (this user's regular files of that name form; links and other names are
    // left alone). Raises the file failure when the folder cannot be opened or held.
    explicit ExtractionHold(const std::filesystem::path& folder);
    ~ExtractionHold();
    ExtractionHold(const ExtractionHold&) = delete;
    ExtractionHold& operator=(const ExtractionHold&) = delete;

private:
    Lumapak::Platform::FolderHold hold_;
};

} // namespace Vestrel::Tamsel::Core::Detail
