#include "Lumapak/Platform/CredentialVault.h"

#include "src/SystemCredentialVault.h"

// The fake vault and the vault in use, on both systems.

namespace Lumapak::Platform {

namespace {
std::mutex gVaultLock;
std::shared_ptr<const ICredentialVault>& VaultSlot() {
    static std::shared_ptr<const ICredentialVault> vault = Detail::MakeSystemCredentialVault();
    return vault;
}
} // namespace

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
    VaultSlot() = vault ? std::move(vault) : Detail::MakeSystemCredentialVault();
    return previous;
}

} // namespace Lumapak::Platform
