/*
 * Moves the process to a console of its own and raises Ctrl+C there.
 */
#include "CancelKeyPress.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace VkzTest {

void PrepareCancelKeyPress() {
    FreeConsole();
    AllocConsole();
    // Undoes an inherited ignore of Ctrl+C, which would swallow the event.
    SetConsoleCtrlHandler(nullptr, FALSE);
}

bool PressCancelKey() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE; }

} // namespace VkzTest
