#include "Lumapak/Platform/ApplicationIdentity.h"

#include "Lumapak/Platform/HResultText.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <shobjidl.h>

#include <string>
#include <system_error>

namespace Lumapak::Platform {

void SetProcessApplicationId(std::string_view id) {
    const std::wstring wide = detail::Widen(id);
    if (const HRESULT result = SetCurrentProcessExplicitAppUserModelID(wide.c_str()); FAILED(result)) {
        throw std::system_error(std::error_code(static_cast<int>(result), std::system_category()),
                                "SetCurrentProcessExplicitAppUserModelID " + HResultHex(result));
    }
}

} // namespace Lumapak::Platform
