#pragma once
// The console's text code page.

namespace Lumapak::Platform {

// The console (OEM) code page number. Linux consoles speak UTF-8: always 65001.
int ConsoleCodePage();

} // namespace Lumapak::Platform
