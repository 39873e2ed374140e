#include "Lumapak/Platform/Console.h"

#include "src/win32/WindowsApi.h"

namespace Lumapak::Platform {

int ConsoleCodePage() {
    // The attached console's output code page; without a console the system's OEM one, which a
    // new console would start with.
    const UINT page = GetConsoleOutputCP();
    return static_cast<int>(page != 0 ? page : GetOEMCP());
}

} // namespace Lumapak::Platform
