#pragma once
// The pipes between this process and a child's standard streams: this process's end is opened for
// overlapped use, so a read or write can be given up when a stop is requested; the child's end is
// an ordinary handle that the child inherits.

#include "src/win32/UniqueHandle.h"

namespace Lumapak::Platform::detail {

enum class PipeDirection { ToChild, FromChild };

struct ChildPipe {
    UniqueHandle own;
    // Inheritable, for the child's handle list alone.
    UniqueHandle child;
};

// Raises std::system_error when the system refuses the pipe.
ChildPipe MakeChildPipe(PipeDirection direction);

} // namespace Lumapak::Platform::detail
