#pragma once
// Read-only access to the user's credential vault (the store of saved passwords, keyed by a
// resource name and a user name). The system never writes the vault; entries are made outside it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Lumapak::Platform {

// The answer of one lookup: the password when the entry exists, otherwise why not.
struct CredentialLookup {
    std::optional<std::string> Password;
    std::string ErrorMessage;
    bool operator==(const CredentialLookup&) const = default;
};

class ICredentialVault {
public:
    virtual ~ICredentialVault() = default;
    virtual CredentialLookup Retrieve(std::string_view resource, std::string_view userName) const = 0;
};

// The vault of a Linux desktop: the Secret Service (GNOME Keyring or another keyring offering it),
// read through libsecret.
// An entry is an item with the attributes "resource" and "username" (of any schema, so items
// stored with secret-tool are found); the user makes it with
//   secret-tool store --label='VKZ Update Manager proxy' resource MorvaneSolutions.VKZUpdateManager_Proxy username
//   <user>
// which reads the password from standard input. A lookup blocks until the service answers (a
// locked keyring may first ask the user to unlock it); no entry gives "Element not found.", a
// service that cannot be reached its own error text.
class SecretServiceCredentialVault final : public ICredentialVault {
public:
    CredentialLookup Retrieve(std::string_view resource, std::string_view userName) const override;
};

#ifdef _WIN32
// The Windows credential vault of the user: the generic credential whose target is the resource
// and whose user name is `userName` (CredReadW), its password stored as UTF-16 text. No entry gives
// "Element not found.", another failure the system's message.
class WindowsCredentialVault final : public ICredentialVault {
public:
    CredentialLookup Retrieve(std::string_view resource, std::string_view userName) const override;
};
#endif

// A vault held in memory, for tests.
class FakeCredentialVault final : public ICredentialVault {
public:
    void Add(std::string resource, std::string userName, std::string password);
    // Makes every later lookup fail with this message (the vault could not be opened).
    void FailWith(std::string message);
    CredentialLookup Retrieve(std::string_view resource, std::string_view userName) const override;
    int LookupCount() const;

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> failure_;
    mutable int lookups_ = 0;
};

// The vault the process uses (SecretServiceCredentialVault, on Windows WindowsCredentialVault, unless
// replaced).
std::shared_ptr<const ICredentialVault> CurrentCredentialVault();
// Replaces the process's vault (tests); returns the previous one. nullptr restores the default.
std::shared_ptr<const ICredentialVault> SetCredentialVault(std::shared_ptr<const ICredentialVault> vault);

} // namespace Lumapak::Platform
