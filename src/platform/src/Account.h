#pragma once
// The password-database entry of the account a process runs as, for its name and home folder.

#include <optional>
#include <string>

#include <sys/types.h>

namespace Lumapak::Platform::Detail {

struct AccountEntry {
    std::string Name; // "" when the entry has none
    std::string Home; // "" when the entry has none
};

// The entry of `uid`; nullopt when the database has none.
std::optional<AccountEntry> LookUpAccount(uid_t uid);

} // namespace Lumapak::Platform::Detail
