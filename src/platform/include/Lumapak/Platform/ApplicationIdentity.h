#pragma once
// The identity the shell files a process's windows and notifications under (Windows' application
// user model ID). Linux desktops take the identity from the program's desktop entry instead, so
// there the call does nothing.

#include <string_view>

namespace Lumapak::Platform {

// Makes `id` the current process's application identity; raises std::system_error when Windows
// refuses it. Call it before the first window shows.
void SetProcessApplicationId(std::string_view id);

} // namespace Lumapak::Platform
