#pragma once
// The stand-in's grandchild, which keeps both output streams open and outlives the stand-in, as an
// installer's helper process can. Starting it and waiting for another process's end differ by
// system (Grandchild.cpp on Linux, win32/Grandchild.cpp on Windows); what it does is main.cpp's.

#include <cstdint>

namespace Standin {

// Set in the grandchild's environment to the stand-in's process id (Windows starts the grandchild as
// a program of its own; Linux forks it and calls RunGrandchild directly).
inline constexpr const char* GrandchildOfVariable = "VKZ_STANDIN_GRANDCHILD_OF";

// Starts the grandchild with this process's output streams, in this process's group (job); returns
// in the stand-in.
void StartGrandchild();
// Waits until process `pid` has ended (a zombie counts as ended); at once when it is gone.
void WaitForEndOf(std::int64_t pid);
// The grandchild's work: notes its id, waits for the stand-in's end, notes that, then lives until
// killed. Defined in main.cpp.
[[noreturn]] void RunGrandchild(std::int64_t parent);

} // namespace Standin
