#include "StaleTemporaryFiles.h"

#include "Lumapak/Platform/PathText.h"

#include <string>

// The temporary files' names and the sweep once per folder, on both systems; each system's half
// removes the stale files.

namespace fs = std::filesystem;

namespace Lumapak::Platform::Detail {

namespace {

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes the last ".<digits>" off `text`; false when it does not end so.
bool DropNumber(std::string_view& text) {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos || !IsDigits(text.substr(dot + 1))) {
        return false;
    }
    text = text.substr(0, dot);
    return true;
}

} // namespace

std::string TemporaryFileName(std::string_view fileName, long pid, unsigned n) {
    return "." + std::string(fileName) + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

bool IsTemporaryFileName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= 1 + suffix.size() || name.front() != '.' || name.substr(name.size() - suffix.size()) != suffix) {
        return false;
    }
    std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
    return DropNumber(rest) && DropNumber(rest) && !rest.empty();
}

void StaleTemporaryFileSweeper::SweepOnce(const fs::path& folder) {
    const std::string key = PathToUtf8(folder.lexically_normal());
    {
        std::lock_guard guard(lock_);
        if (swept_.count(key) != 0) {
            return;
        }
    }
    // Two first writers may both sweep: harmless, each file is removed under its own lock or open.
    if (RemoveStaleTemporaryFiles(folder)) {
        std::lock_guard guard(lock_);
        swept_.insert(key);
    }
}

} // namespace Lumapak::Platform::Detail
