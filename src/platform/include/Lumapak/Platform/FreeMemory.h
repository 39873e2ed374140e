#pragma once
// Handing the heap's free memory back to the system, for a program that goes to rest after a burst
// of work (the start-up scan of a program that then waits in the tray).

namespace Lumapak::Platform {

// Gives the pages of the heap's free blocks back to the system, so they no longer count as the
// process's resident memory; the blocks stay free and are used again as the heap grows. Every
// allocation stays valid. Returns whether any memory was given back.
bool ReleaseFreeHeapMemory();

} // namespace Lumapak::Platform
