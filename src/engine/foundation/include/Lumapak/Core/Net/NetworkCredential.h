#pragma once
// A user name and password offered to a server or proxy that asks for them.

#include <string>

namespace Lumapak::Core::Net {

struct NetworkCredential {
    std::string UserName;
    std::string Password;
    bool operator==(const NetworkCredential&) const = default;
};

} // namespace Lumapak::Core::Net
