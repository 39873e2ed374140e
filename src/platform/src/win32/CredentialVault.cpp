#include "Lumapak/Platform/CredentialVault.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <wincred.h>

namespace Lumapak::Platform {

namespace {
std::mutex gVaultLock;
std::shared_ptr<const ICredentialVault>& VaultSlot() {
    static std::shared_ptr<const ICredentialVault> vault = std::make_shared<WindowsCredentialVault>();
    return vault;
}
} // namespace

CredentialLookup WindowsCredentialVault::Retrieve(std::string_view resource, std::string_view userName) const {
    constexpr std::string_view NotFound = "Element not found.";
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

void FakeCredentialVault::Add(std::string resource, std::string userName, std::string password) {
    std::lock_guard lock(lock_);
    entries_[{std::move(resource), std::move(userName)}] = std::move(password);
}

void FakeCredentialVault::FailWith(std::string message) {
    std::lock_guard lock(lock_);
    failure_ = std::move(message);
}

CredentialLookup FakeCredentialVault::Retrieve(std::string_view resource, std::string_view userName) const {
    std::lock_guard lock(lock_);
    ++lookups_;
    if (failure_) {
        return CredentialLookup{std::nullopt, *failure_};
    }
    auto it = entries_.find({std::string(resource), std::string(userName)});
    if (it == entries_.end()) {
        return CredentialLookup{std::nullopt, "Element not found."};
    }
    return CredentialLookup{it->second, {}};
}

int FakeCredentialVault::LookupCount() const {
    std::lock_guard lock(lock_);
    return lookups_;
}

std::shared_ptr<const ICredentialVault> CurrentCredentialVault() {
    std::lock_guard lock(gVaultLock);
    return VaultSlot();
}

std::shared_ptr<const ICredentialVault> SetCredentialVault(std::shared_ptr<const ICredentialVault> vault) {
    std::lock_guard lock(gVaultLock);
    auto previous = VaultSlot();
    VaultSlot() = vault ? std::move(vault) : std::make_shared<WindowsCredentialVault>();
    return previous;
}

} // namespace Lumapak::Platform
