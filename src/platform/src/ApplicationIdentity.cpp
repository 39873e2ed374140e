#include "Lumapak/Platform/ApplicationIdentity.h"

namespace Lumapak::Platform {

void SetProcessApplicationId(std::string_view) {}

} // namespace Lumapak::Platform
