#include "Lumapak/Platform/FreeMemory.h"

#include <malloc.h>

namespace Lumapak::Platform {

bool ReleaseFreeHeapMemory() {
    // The C runtime's heap gives its unused pages back; it tells failure only by -1.
    return ::_heapmin() == 0;
}

} // namespace Lumapak::Platform
