#pragma once
// A press of the console's cancel key from inside the test (each system's half: CancelKeyPress.cpp,
// win32/CancelKeyPress.cpp): on Linux the SIGINT a terminal sends, on Windows the console's
// CTRL_C_EVENT.

namespace VkzTest {

// Gives the process what a press needs, before the streams are captured: on Windows a console of
// its own with the key enabled, so the event reaches nobody else; nothing on Linux.
void PrepareCancelKeyPress();
// Presses the key once; false when the system refused.
bool PressCancelKey();

} // namespace VkzTest
