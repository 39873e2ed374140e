#include "Lumapak/Platform/ComActivation.h"

namespace Lumapak::Platform {

std::int32_t ActivateComClass(std::string_view, std::uint32_t, std::string_view) { return ComClassNotRegistered; }

} // namespace Lumapak::Platform
