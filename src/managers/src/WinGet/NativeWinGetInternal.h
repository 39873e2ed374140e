#pragma once
// What the COM back end's source files share and nobody else needs.

#include "Lumapak/Core/Errors.h"

#include <memory>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet::NativeWinGetInternal {

// The object a call gave (kept alive by the caller's copy), or the error a missing one is.
template <class T> std::shared_ptr<T> Require(std::shared_ptr<T> object, std::string_view what) {
    if (!object) {
        throw Core::InvalidOperationError("WinGet gave no " + std::string(what) + ".");
    }
    return object;
}

} // namespace Lumapak::PackageEngine::WinGet::NativeWinGetInternal
