#include "Lumapak/Core/Tools/Processes.h"

namespace Lumapak::Core::CoreTools {

void StartAndCloseStandardInput(Platform::Process& process) {
    process.Start();
    if (process.StartInfo().RedirectStandardInput) {
        process.StandardInput()->Close();
    }
}

} // namespace Lumapak::Core::CoreTools
