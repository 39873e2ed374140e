#pragma once
#include <string_view>

namespace Lumapak::Core::SettingsEngine::detail {
// Registers a secret with the log's redaction, so it never reaches a log line.
void RegisterSecretWithRedaction(std::string_view secret);
} // namespace Lumapak::Core::SettingsEngine::detail
