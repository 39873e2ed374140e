#pragma once
// The vault each system's half makes for the process when none is set: the Secret Service on
// Linux, the Windows credential store there.

#include "Lumapak/Platform/CredentialVault.h"

#include <memory>

namespace Lumapak::Platform::Detail {

std::shared_ptr<const ICredentialVault> MakeSystemCredentialVault();

} // namespace Lumapak::Platform::Detail
