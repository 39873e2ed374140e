#include "VKZ/UpdateManager/Cli/CliPipe.h"

namespace VKZ::UpdateManager::Cli {

// Placeholder until the pipe client lands: no server ever answers.
Lumapak::Core::Runtime::Task<std::optional<Core::CliReply>>
CliPipe::TrySendAsync(const std::filesystem::path&, std::span<const std::string>,
                      Lumapak::Core::Runtime::CancellationToken) {
    return Lumapak::Core::Runtime::FromResult(std::optional<Core::CliReply>{});
}

} // namespace VKZ::UpdateManager::Cli
