#include "Lumapak/Platform/Console.h"

#include "src/win32/WindowsApi.h"

#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <io.h>

namespace Lumapak::Platform {

int ConsoleCodePage() {
    // The attached console's output code page; without a console the system's OEM one, which a
    // new console would start with.
    const UINT page = GetConsoleOutputCP();
    return static_cast<int>(page != 0 ? page : GetOEMCP());
}

void UseStandardStreamsAsBytes() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (const int descriptor : {0, 1, 2}) {
        _setmode(descriptor, _O_BINARY);
    }
}

} // namespace Lumapak::Platform
