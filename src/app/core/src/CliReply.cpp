/*
 * Renders the reply records as one-line text of the form "Type { Name = value, ... }". CliReply
 * includes the text of its output, which in turn includes that of its packages, managers and
 * operations through ListText. Values are inserted without escaping, so the text is meant for
 * reading and not for parsing back.
 */
#include "VKZ/UpdateManager/Core/CliReply.h"

#include <fmt/format.h>

namespace VKZ::UpdateManager::Core {

namespace {

// fmt would print a bool as "true" or "false"; these records use the capitalised words.
const char* BoolText(bool value) { return value ? "True" : "False"; }

template <class T> std::string ListText(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first: no items give "[]", two give "[a,
        // b]".
        out += i == 0 ? "" : ", ";
        out += items[i].ToString();
    }
    return out + "]";
}

} // namespace

std::string CliPackage::ToString() const {
    // Doubled braces print as single ones. The arguments are matched by position, so a new field
    // needs its placeholder and its argument at the same place.
    return fmt::format("CliPackage {{ Identity = {}, Manager = {}, Id = {}, Source = {}, Environment = {}, "
                       "Context = {}, Scope = {}, Architecture = {}, InstalledVersion = {}, OfferedVersion = {}, "
                       "Allowed = {} }}",
                       Identity, Manager, Id, Source, Environment, Context, Scope, Architecture, InstalledVersion,
                       OfferedVersion, BoolText(Allowed));
}

std::string CliManager::ToString() const {
    return fmt::format("CliManager {{ Id = {}, Environment = {}, Status = {}, Executable = {}, Version = {}, "
                       "Found = {}, Ready = {}, Error = {} }}",
                       Id, Environment, Status, Executable, Version, BoolText(Found), BoolText(Ready),
                       Error.value_or(""));
}

std::string CliOutput::ToString() const {
    return fmt::format("CliOutput {{ SchemaVersion = {}, Command = {}, Status = {}, Packages = {}, Managers = {}, "
                       "Operations = {}, Error = {} }}",
                       SchemaVersion, Command, Status, ListText(Packages), ListText(Managers), ListText(Operations),
                       Error.value_or(""));
}

std::string CliReply::ToString() const {
    return fmt::format("CliReply {{ ExitCode = {}, Output = {} }}", ExitCode, Output.ToString());
}

} // namespace VKZ::UpdateManager::Core
