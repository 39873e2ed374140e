#pragma once
// What the engine knows about its own rights: whether the process is an administrator's, which
// elevation type its token has, and the foreground permission granted before the elevation tool
// starts so that its consent prompt can come to the front.

#include "Lumapak/Platform/ProcessToken.h"

#include <cstdint>

namespace Lumapak::Core::Security {

// The process's identity is in the built-in administrators role. A failure of the check is logged
// as a warning and answers false.
bool IsAdministrator();

// Lets any process take the foreground; the platform call's answer, otherwise ignored.
bool PrepareForegroundForElevation();

class TokenElevation {
public:
    // The elevation type of the current process token: 1 default, 2 full, 3 limited. Raises
    // InvalidOperationError "GetTokenInformation failed with error <code>" when the query fails.
    static std::int32_t GetElevationType();
    // An administrator running without elevation (a limited token) who could elevate with consent.
    // A failure is logged as a warning and answers false.
    static bool CanElevateAsCurrentAccount();
    // One token query, with the error code recorded when it fails.
    static Platform::TokenQueryResult GetTokenInformation(int informationClass);
};

} // namespace Lumapak::Core::Security

namespace Lumapak::Core::CoreTools {
using Security::IsAdministrator;
using Security::PrepareForegroundForElevation;
} // namespace Lumapak::Core::CoreTools
