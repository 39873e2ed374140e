#pragma once
// The session form each system's half makes for the process when no override names one: the
// desktop's XDG files on Linux, the registry on Windows.

#include "Lumapak/Platform/SessionIntegration.h"

#include <memory>

namespace Lumapak::Platform::Detail {

std::shared_ptr<ISessionIntegration> MakeSystemSessionIntegration();

} // namespace Lumapak::Platform::Detail
