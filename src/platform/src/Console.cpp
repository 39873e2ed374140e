#include "Lumapak/Platform/Console.h"

namespace Lumapak::Platform {

int ConsoleCodePage() { return 65001; }

void UseStandardStreamsAsBytes() {}

} // namespace Lumapak::Platform
