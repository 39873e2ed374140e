#pragma once
// windows.h for the platform's Win32 files alone, without the macros that clash with the project's
// names (min/max, the A/W API names) or with OpenSSL's types (wincrypt.h's X509_NAME: a file that
// needs the crypto API includes <wincrypt.h> itself).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOCRYPT
#define NOCRYPT
#endif
#include <windows.h>

#undef GetEnvironmentVariable
#undef SetEnvironmentVariable
#undef MoveFile
#undef ReplaceFile
#undef FormatMessage
#undef SearchPath
#undef CreateMutex
#undef GetUserName
#undef GetComputerName
#undef interface
