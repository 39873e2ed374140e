#include "src/SystemShellOpen.h"

// Linux has no shell verb: the file is started as a program of its own.

namespace Lumapak::Platform::Detail {

std::shared_ptr<Process> SystemShellOpen(const std::filesystem::path& file) {
    auto process = std::make_shared<Process>();
    process->StartInfo().FileName = file;
    return process->Start() ? process : nullptr;
}

} // namespace Lumapak::Platform::Detail
