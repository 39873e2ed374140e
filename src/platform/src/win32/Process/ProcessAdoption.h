#pragma once
// A process the system started for this one (the shell's open verb) as a Process of this layer:
// its exit, exit code and kill as for a child that Start made.

#include "Lumapak/Platform/Process.h"
#include "src/win32/WindowsApi.h"

#include <memory>

namespace Lumapak::Platform::detail {

class ProcessAdoption {
public:
    // Takes over `process`, a handle with synchronize, query and terminate access. The process
    // joins a job of its own when the system lets it (an elevated one may not), so a kill of the
    // tree reaches what it started; otherwise a kill ends the process alone.
    static std::shared_ptr<Process> Adopt(HANDLE process);
};

} // namespace Lumapak::Platform::detail
