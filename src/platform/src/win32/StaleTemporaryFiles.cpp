#include "src/StaleTemporaryFiles.h"

#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "src/win32/UniqueHandle.h"

#include <string>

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

void RemoveIfStale(const fs::path& file) {
    // A writer holds its temporary file shared with nobody until the rename, so this open fails
    // with a sharing violation while it runs. Without following a link: a link is left alone.
    detail::UniqueHandle handle(CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return;
    }
    // Deleted through the handle that was checked, so a file renamed to the name meanwhile stays.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &dispose, sizeof dispose);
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

bool RemoveStaleTemporaryFiles(const fs::path& folder) {
    const fs::path listed = folder.empty() ? fs::path(L".") : folder;
    detail::UniqueHandle dir(CreateFileW(listed.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) {
        return false;
    }
    for (const auto& name : ListFileNames(detail::FromHandle(dir.Get()), IsTemporaryFileName)) {
        RemoveIfStale(listed / PathFromUtf8(name));
    }
    return true;
}

void StaleTemporaryFileSweeper::SweepOnce(const fs::path& folder) {
    const std::string key = PathToUtf8(folder.lexically_normal());
    {
        std::lock_guard guard(lock_);
        if (swept_.count(key) != 0) {
            return;
        }
    }
    // Two first writers may both sweep: harmless, each file is removed under its own open.
    if (RemoveStaleTemporaryFiles(folder)) {
        std::lock_guard guard(lock_);
        swept_.insert(key);
    }
}

} // namespace Lumapak::Platform::Detail
