#include "Lumapak/Platform/FreeMemory.h"

#include <malloc.h>

namespace Lumapak::Platform {

bool ReleaseFreeHeapMemory() {
    // Also the free blocks between ones in use (not only the heap's top), in every thread's arena.
    return ::malloc_trim(0) != 0;
}

} // namespace Lumapak::Platform
