#include "Lumapak/Platform/DataProtection.h"

#include <system_error>

namespace Lumapak::Platform {

std::string SystemDataProtection::Unprotect(std::string_view, std::string_view) const {
    throw std::system_error(WindowsErrorNotSupported, WindowsErrorCategory(),
                            "The Windows data protection is not available on this system");
}

} // namespace Lumapak::Platform
