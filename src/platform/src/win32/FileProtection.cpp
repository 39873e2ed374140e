#include "Lumapak/Platform/FileProtection.h"

#include "src/SystemFileProtection.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <aclapi.h>
#include <sddl.h>

namespace Lumapak::Platform::Detail {

namespace {

// The accounts that count as administrators for what they own or may write: the administrators
// group, the system and the installer service.
bool IsAdministrativeSid(PSID sid) {
    for (const auto known : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
        BYTE buffer[SECURITY_MAX_SID_SIZE] = {};
        DWORD size = sizeof buffer;
        if (CreateWellKnownSid(known, nullptr, buffer, &size) && EqualSid(sid, buffer)) {
            return true;
        }
    }
    PSID installer = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        const bool same = EqualSid(sid, installer) != FALSE;
        LocalFree(installer);
        return same;
    }
    return false;
}

// The owner as FileProtection carries it: 0 for an administrator, else the owner's last
// sub-authority (its relative id), never 0.
std::uint32_t OwnerIdOf(PSID owner) {
    if (IsAdministrativeSid(owner)) {
        return 0;
    }
    const UCHAR count = *GetSidSubAuthorityCount(owner);
    const DWORD rid = count > 0 ? *GetSidSubAuthority(owner, count - 1u) : 0;
    return rid != 0 ? static_cast<std::uint32_t>(rid) : 0xFFFFFFFFu;
}

// Rights that let their holder change the entry, what it holds, or who may. On a folder, adding a
// subfolder changes nothing that is there (the system's root folder grants it to every user), but
// adding a file may put one beside a program.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kChangingFileRights = kChangingRights | FILE_APPEND_DATA;

// Whether the access list lets anybody but the owner or an administrator change the entry, as
// the group and other write bits do. Denials are not weighed: a grant to others counts even if a
// denial might narrow it, so the answer errs on "yes".
bool WritableByOthers(const ACL* dacl, PSID owner, bool isFolder) {
    if (dacl == nullptr) {
        // No access list: everybody may do everything.
        return true;
    }
    BYTE ownerRights[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof ownerRights;
    const bool haveOwnerRights = CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerRights, &size) != FALSE;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* raw = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), index, &raw)) {
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // An inherit-only entry is for what is made inside later, not for this entry.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if ((allowed->Mask & (isFolder ? kChangingRights : kChangingFileRights)) == 0) {
            continue;
        }
        PSID grantee = const_cast<DWORD*>(&allowed->SidStart);
        // "Owner rights" are the owner's own.
        if (EqualSid(grantee, owner) || (haveOwnerRights && EqualSid(grantee, ownerRights)) ||
            IsAdministrativeSid(grantee)) {
            continue;
        }
        return true;
    }
    return false;
}

// What the owner and the access list of an entry say.
FileProtection ProtectionOf(PSID owner, const ACL* dacl, bool isLink, bool isFolder) {
    FileProtection protection;
    protection.IsLink = isLink;
    protection.OwnerId = OwnerIdOf(owner);
    protection.WritableByOthers = WritableByOthers(dacl, owner, isFolder);
    return protection;
}

} // namespace

std::optional<FileProtection> SystemFileProtection(const std::filesystem::path& path, std::error_code& error) {
    // The entry itself, a link or junction included, never what it leads to.
    detail::UniqueHandle entry(CreateFileW(
        path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) {
        error = detail::LastError();
        return std::nullopt;
    }
    FILE_ATTRIBUTE_TAG_INFO facts{};
    if (!GetFileInformationByHandleEx(entry.Get(), FileAttributeTagInfo, &facts, sizeof facts)) {
        error = detail::LastError();
        return std::nullopt;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        GetSecurityInfo(entry.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        error = detail::Win32Error(read);
        return std::nullopt;
    }
    if (owner == nullptr) {
        LocalFree(descriptor);
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    const FileProtection protection =
        ProtectionOf(owner, dacl, (facts.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                     (facts.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    LocalFree(descriptor);
    error.clear();
    return protection;
}

} // namespace Lumapak::Platform::Detail
