#include "src/StaleTemporaryFiles.h"

#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "src/win32/UniqueHandle.h"

#include <string>

namespace fs = std::filesystem;

namespace Lumapak::Platform::Detail {

namespace {

void RemoveIfStale(const fs::path& file) {
    // A writer holds its temporary file, shared with readers only, until it has renamed it; this
    // open shares nothing and asks to delete, so it fails with a sharing violation while the
    // writer runs. Without following a link: a link is left alone.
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

} // namespace Lumapak::Platform::Detail
