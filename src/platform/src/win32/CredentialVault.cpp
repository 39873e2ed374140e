#include "src/SystemCredentialVault.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <wincred.h>

#include <system_error>

namespace Lumapak::Platform {

std::shared_ptr<const ICredentialVault> Detail::MakeSystemCredentialVault() {
    return std::make_shared<WindowsCredentialVault>();
}

CredentialLookup WindowsCredentialVault::Retrieve(std::string_view resource, std::string_view userName) const {
    constexpr std::string_view NotFound = "Element not found.";
    // The system reads both names up to their first NUL: a name with one inside would find the
    // entry of its cut-short form.
    if (resource.find('\0') != std::string_view::npos || userName.find('\0') != std::string_view::npos) {
        return CredentialLookup{std::nullopt, std::string(NotFound)};
    }
    std::wstring target;
    std::wstring user;
    try {
        target = detail::Widen(resource);
        user = detail::Widen(userName);
    } catch (const std::system_error&) {
        return CredentialLookup{std::nullopt, std::string(NotFound)};
    }
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) {
            return CredentialLookup{std::nullopt, std::string(NotFound)};
        }
        return CredentialLookup{std::nullopt, detail::Win32Error(error).message()};
    }
    // One entry per resource: it answers only for the user name it was stored with, ignoring case
    // as account names do.
    const bool sameUser = credential->UserName != nullptr &&
                          CompareStringOrdinal(credential->UserName, -1, user.c_str(), -1, TRUE) == CSTR_EQUAL;
    std::optional<std::string> password;
    if (sameUser) {
        const std::wstring_view blob(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                     credential->CredentialBlobSize / sizeof(wchar_t));
        password = detail::Narrow(blob);
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
    if (!password) {
        return CredentialLookup{std::nullopt, std::string(NotFound)};
    }
    return CredentialLookup{std::move(password), {}};
}

} // namespace Lumapak::Platform
