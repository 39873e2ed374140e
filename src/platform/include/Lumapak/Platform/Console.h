#pragma once
// The console's text code page, and how the standard streams pass bytes.

namespace Lumapak::Platform {

// The console (OEM) code page number. Linux consoles speak UTF-8: always 65001.
int ConsoleCodePage();

// Makes the C runtime's standard input, output and error pass bytes as they are: Windows opens them
// in text mode, which turns each LF written into CR LF and a CR LF read into LF. Linux never
// changes bytes; nothing to do there.
void UseStandardStreamsAsBytes();

} // namespace Lumapak::Platform
