#pragma once
// A command-line argument that may be marked secret, so that its value never reaches a log.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Logging {

struct CommandArgument {
    std::string Value;
    bool IsSecret = false;

    // Registers each further secret in the order given, then the value itself, and gives a
    // secret argument of the value. Only `Value` goes to the child process.
    static CommandArgument Secret(std::string value, std::initializer_list<std::string_view> furtherSecrets = {});
    static CommandArgument Secret(std::string value, const std::vector<std::string>& furtherSecrets);

    // "<vertrauliches Argument>" for a secret argument, else the value after redaction.
    std::string ToString() const;

    bool operator==(const CommandArgument&) const = default;
};

} // namespace Lumapak::Core::Logging
