#pragma once
// The system's handle of an open object as the public headers carry it, so no header names a
// POSIX descriptor or a Win32 HANDLE: a descriptor on Linux, a HANDLE's value on Windows. -1 is the
// closed handle on both (INVALID_HANDLE_VALUE on Windows).

#include <cstdint>

namespace Lumapak::Platform {

#ifdef _WIN32
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif
inline constexpr NativeHandle ClosedNativeHandle = -1;

} // namespace Lumapak::Platform
