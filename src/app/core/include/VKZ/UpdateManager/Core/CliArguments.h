#pragma once
// One command of the command model as the console program typed it or the command pipe carried it:
// the command word, the options that carry a value and the flags. Both programs parse with it; the
// command execution reads the result.

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Core {

class CliArguments {
public:
    // Option (with its leading "--") to its value; ordinal, case-sensitive keys.
    using ValueMap = std::map<std::string, std::string, std::less<>>;
    // Flags given, with their leading "--"; ordinal, case-sensitive.
    using FlagSet = std::set<std::string, std::less<>>;

    // Parses the arguments without the program name. Checks all that needs no workspace: the
    // command word first, then each option and its value, then the whole command (options allowed
    // with the command, no empty or blank value, a known manager id, an absolute source URL without
    // user information, query or fragment, a fully qualified context path, the confirmation of
    // changing commands and the targets each command needs). Raises ArgumentError with the German
    // message for the user on the first check that fails, and nothing else.
    static CliArguments Parse(std::span<const std::string> arguments);

    // The command word: "status", "list", "updates", "scan", "search", "install", "update" or
    // "uninstall".
    const std::string& Command() const noexcept { return command_; }
    // Every value option given; a parsed value is never empty or blank.
    const ValueMap& Values() const noexcept { return *values_; }
    const FlagSet& Flags() const noexcept { return *flags_; }

    // The value of the option (named with its "--"), or the empty text when it was not given.
    const std::string& Value(std::string_view name) const;
    bool HasFlag(std::string_view name) const;

    // "CliArguments { Command = list, Values = [--manager = npm], Flags = [--json] }"
    std::string ToString() const;

    // The command word by text; the options and flags by identity: copies of one parse are equal,
    // two parses of the same arguments are not.
    bool operator==(const CliArguments& other) const noexcept {
        return command_ == other.command_ && values_ == other.values_ && flags_ == other.flags_;
    }

private:
    CliArguments(std::string command, ValueMap values, FlagSet flags);

    std::string command_;
    std::shared_ptr<const ValueMap> values_;
    std::shared_ptr<const FlagSet> flags_;
};

} // namespace VKZ::UpdateManager::Core
