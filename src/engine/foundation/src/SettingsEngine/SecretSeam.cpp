#include "src/SettingsEngine/SecretSeam.h"

#if __has_include("Lumapak/Core/Logging/SecretRedaction.h")
#include "Lumapak/Core/Logging/SecretRedaction.h"
#define LUMAPAK_HAS_SECRET_REDACTION 1
#endif

namespace Lumapak::Core::SettingsEngine::detail {

void RegisterSecretWithRedaction([[maybe_unused]] std::string_view secret) {
#ifdef LUMAPAK_HAS_SECRET_REDACTION
    Logging::SecretRedaction::Register(secret);
#endif
}

} // namespace Lumapak::Core::SettingsEngine::detail
