#include "Lumapak/Core/Logging/CommandArgument.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"

namespace Lumapak::Core::Logging {

CommandArgument CommandArgument::Secret(std::string value, std::initializer_list<std::string_view> furtherSecrets) {
    for (std::string_view secret : furtherSecrets) {
        SecretRedaction::Register(secret);
    }
    SecretRedaction::Register(value);
    return CommandArgument{std::move(value), true};
}

CommandArgument CommandArgument::Secret(std::string value, const std::vector<std::string>& furtherSecrets) {
    for (const std::string& secret : furtherSecrets) {
        SecretRedaction::Register(secret);
    }
    SecretRedaction::Register(value);
    return CommandArgument{std::move(value), true};
}

std::string CommandArgument::ToString() const {
    if (IsSecret) {
        return "<vertrauliches Argument>";
    }
    return SecretRedaction::Redact(Value);
}

} // namespace Lumapak::Core::Logging
