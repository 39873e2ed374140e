#include "src/SystemKnownFolder.h"

#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <string>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

fs::path ShellFolder(REFKNOWNFOLDERID id) {
    // KF_FLAG_DONT_VERIFY: a folder the user removed is still named, as the system names it.
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    fs::path folder;
    if (SUCCEEDED(result) && path != nullptr) {
        folder = fs::path(path);
    }
    CoTaskMemFree(path);
    return folder;
}

fs::path TempFolder() {
    // The user's temporary folder (TMP, TEMP, else the profile's): its own on Windows.
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    fs::path folder(std::wstring(buffer, length));
    // Its answer ends in a separator; the other folders do not.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

// The current user's security identifier as text; "" when the token names none.
std::string UserSidText() { return CurrentUserSid().value_or(std::string()); }

// Whether the folder, opened without following a reparse point, is a folder the current user owns.
bool IsFolderOfOurs(const fs::path& folder) {
    detail::UniqueHandle handle(CreateFileW(
        folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t* text = nullptr;
    bool ours = false;
    if (ConvertSidToStringSidW(owner, &text)) {
        ours = detail::Narrow(text) == UserSidText();
        LocalFree(text);
    }
    LocalFree(descriptor);
    return ours;
}

} // namespace

fs::path Detail::SystemKnownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::LocalApplicationData: return ShellFolder(FOLDERID_LocalAppData);
    case KnownFolder::Temp: return TempFolder();
    case KnownFolder::UserProfile: return ShellFolder(FOLDERID_Profile);
    case KnownFolder::ProgramFiles: return ShellFolder(FOLDERID_ProgramFiles);
    case KnownFolder::System: return ShellFolder(FOLDERID_System);
    case KnownFolder::Desktop: return ShellFolder(FOLDERID_Desktop);
    case KnownFolder::CommonDesktop: return ShellFolder(FOLDERID_PublicDesktop);
    case KnownFolder::Programs: return ShellFolder(FOLDERID_Programs);
    case KnownFolder::CommonPrograms: return ShellFolder(FOLDERID_CommonPrograms);
    case KnownFolder::ProgramData: return ShellFolder(FOLDERID_ProgramData);
    case KnownFolder::ProgramFilesX86: return ShellFolder(FOLDERID_ProgramFilesX86);
    case KnownFolder::Windows: return ShellFolder(FOLDERID_Windows);
    case KnownFolder::Documents: return ShellFolder(FOLDERID_Documents);
    }
    return {};
}

// Both of the user's own folders lie in the profile, closed to other users: none of the system's.
std::optional<fs::path> Detail::SystemRuntimeFolder() { return std::nullopt; }

fs::path PrivateFolderIn(const fs::path& parent, std::string_view prefix, std::error_code& error) {
    error.clear();
    const std::string sid = UserSidText();
    if (sid.empty()) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    // Named by the user's identifier, as the Linux form is by the uid.
    const fs::path folder = parent / PathFromUtf8(std::string(prefix) + sid);
    if (!folder.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    if (auto failure = CreatePrivateFolders(parent)) {
        error = failure;
        return {};
    }
    // Made with an access list of its own, not inherited: full control for the user alone.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + detail::Widen(sid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = detail::LastError();
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const bool created = CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
    const DWORD cause = GetLastError();
    LocalFree(descriptor);
    if (!created && cause != ERROR_ALREADY_EXISTS) {
        error = detail::Win32Error(cause);
        return {};
    }
    // Found or made: a folder of ours, no link, else another user may have planted it.
    if (!IsFolderOfOurs(folder)) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    return folder;
}

} // namespace Lumapak::Platform
