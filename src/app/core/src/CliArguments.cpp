/*
 * Turns the words of a command line into a CliArguments, or refuses them with an ArgumentError
 * that carries a German message. Parse first checks the command word and the shape of each option,
 * then CheckWhole judges the combination, and only then does Parse build the object. The tables at
 * the top decide which words exist and which commands a value option belongs to, so a new option
 * starts there. No package or workspace is touched here; whether a named target exists is settled
 * when the command runs.
 */
#include "VKZ/UpdateManager/Core/CliArguments.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/SearchPath.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <algorithm>
#include <array>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace {

using Lumapak::Core::ArgumentError;
namespace Text = Lumapak::Core::Text;

// The commands, and which of them change packages.
constexpr std::array<std::string_view, 8> CommandWords = {"status", "list",    "updates", "scan",
                                                          "search", "install", "update",  "uninstall"};
bool IsChanging(std::string_view command) {
    return command == "install" || command == "update" || command == "uninstall";
}

// Flags take no value: in "--yes true" the word "true" is read as an option of its own and
// refused.
constexpr std::array<std::string_view, 4> FlagNames = {"--json", "--yes", "--dry-run", "--all-allowed"};

// A value option and the commands it is allowed with (none listed: every command).
struct ValueOption {
    std::string_view Name;
    // Unused places stay empty. AllowedWith looks at the first place alone to recognise an
    // unrestricted option, so a single command has to stand first.
    std::array<std::string_view, 2> Commands;
};
constexpr std::array<ValueOption, 9> ValueOptions = {{
    {"--manager", {}},
    {"--query", {"search"}},
    {"--id", {"install"}},
    {"--source", {"install"}},
    {"--context", {"install"}},
    {"--scope", {"install"}},
    {"--arch", {"install"}},
    {"--version", {"install", "update"}},
    {"--identity", {"update", "uninstall"}},
}};

// The result points into the constant table and stays valid for the whole program; an unknown name
// gives nullptr.
const ValueOption* FindValueOption(std::string_view name) {
    const auto found = std::find_if(ValueOptions.begin(), ValueOptions.end(),
                                    [name](const ValueOption& option) { return option.Name == name; });
    return found == ValueOptions.end() ? nullptr : &*found;
}

bool AllowedWith(const ValueOption& option, std::string_view command) {
    if (option.Commands[0].empty()) {
        return true;
    }
    return std::find(option.Commands.begin(), option.Commands.end(), command) != option.Commands.end();
}

template <std::size_t N> bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive letter with a separator ("C:\Python\python.exe") or a UNC path ("\\server\share") is
// fully qualified by Windows rules on every platform, as the Windows program stores such paths;
// otherwise the platform's own rule decides ("/usr/bin/python3" on Linux). Drive-relative ("C:x")
// and root-relative ("\x") paths are neither.
bool IsFullyQualifiedContext(std::string_view path) {
    if (path.size() >= 3 && Text::IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
        return true;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return true;
    }
    return Lumapak::Platform::IsFullyQualifiedPath(path);
}

// A source has to parse as absolute and carry no user info, query or fragment, so one ending in
// "?key=1" or "#top" is refused.
bool IsPlainAbsoluteUrl(std::string_view text) {
    const auto uri = Lumapak::Core::Net::Uri::TryCreate(text, Lumapak::Core::Net::UriKind::Absolute);
    return uri && uri->IsAbsoluteUri() && uri->UserInfo().empty() && uri->Query().empty() && uri->Fragment().empty();
}

[[noreturn]] void Refuse(const std::string& message) { throw ArgumentError(message); }

// The order of the checks decides which message the user reads, as the first one that fails
// throws. For example, "install --id x" is refused for the missing --yes, not for the missing
// --manager and --source.
void CheckWhole(const std::string& command, const CliArguments::ValueMap& values, const CliArguments::FlagSet& flags) {
    const bool changing = IsChanging(command);
    // One lookup can serve both containers because no name is in both option tables.
    const auto has = [&](std::string_view name) { return values.contains(name) || flags.contains(name); };

    for (const auto& [name, value] : values) {
        const ValueOption* option = FindValueOption(name);
        // The null test comes first because the next operand dereferences the option. A value of
        // blanks counts as missing, so later code may take an empty value to mean "not given".
        if (option == nullptr || !AllowedWith(*option, command) || Text::Trim(value).empty()) {
            Refuse("Diese Optionen passen nicht zum gewählten Befehl.");
        }
    }
    // A command that changes nothing accepts --json alone, which also rules out --all-allowed for
    // it. --yes and --dry-run contradict each other and are refused for every command.
    if ((!changing && std::any_of(flags.begin(), flags.end(), [](const auto& flag) { return flag != "--json"; })) ||
        (has("--yes") && has("--dry-run"))) {
        Refuse("Diese Optionen passen nicht zum gewählten Befehl.");
    }
    if (const auto manager = values.find("--manager");
        manager != values.end() && !StateStore::KnownManagerIds().contains(manager->second)) {
        Refuse("Unbekannter Paketmanager.");
    }
    if (const auto source = values.find("--source"); source != values.end() && !IsPlainAbsoluteUrl(source->second)) {
        Refuse("Quellen benötigen eine absolute URL ohne Zugangsdaten oder Abfrageparameter.");
    }
    if (const auto context = values.find("--context");
        context != values.end() && !IsFullyQualifiedContext(context->second)) {
        Refuse("--context benötigt einen vollständigen Interpreter-, Projekt- oder Manifestpfad.");
    }
    if (changing && !has("--yes") && !has("--dry-run")) {
        Refuse("Paketänderungen benötigen --yes. --dry-run zeigt nur den Plan.");
    }
    // Every value option is excluded, even --manager: "update --all-allowed --manager pip --yes"
    // is refused, while adding --json instead is fine.
    if (has("--all-allowed") && (command != "update" || !values.empty())) {
        Refuse("--all-allowed gilt nur für update und darf nicht mit einzelnen Zieloptionen kombiniert werden.");
    }
    // The exemption for --all-allowed can only apply to update here, since the check above has
    // already refused it for uninstall.
    if ((command == "update" || command == "uninstall") && !has("--all-allowed") && !has("--identity")) {
        Refuse("Für diese Aktion ist die konkrete --identity aus list/updates erforderlich.");
    }
    // --context is not demanded here, because whether a target needs one shows only when its
    // candidates are known; MatchInstallCandidates in CliCommands.cpp makes that check.
    if (command == "install" && !(has("--manager") && has("--id") && has("--source"))) {
        Refuse("install benötigt --manager, --id und --source; Python/Projekte zusätzlich --context.");
    }
    if (command == "search" && !has("--query")) {
        Refuse("search benötigt --query.");
    }
}

// The separator goes before each item but the first, so no items give "[]" and two give "[a, b]".
template <class Items, class Print> std::string JoinItems(const Items& items, Print print) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        out += first ? "" : ", ";
        out += print(item);
        first = false;
    }
    return out + "]";
}

} // namespace

// The containers are shared and constant, so copies of the object refer to the same values and
// flags instead of duplicating them.
CliArguments::CliArguments(std::string command, ValueMap values, FlagSet flags)
    : command_(std::move(command)), values_(std::make_shared<const ValueMap>(std::move(values))),
      flags_(std::make_shared<const FlagSet>(std::move(flags))) {}

// The first word must be the command, without a program name before it. "update --identity k
// --yes" stores k under --identity, steps over it and then records the flag.
CliArguments CliArguments::Parse(std::span<const std::string> arguments) {
    if (arguments.empty() || !Contains(CommandWords, arguments[0])) {
        Refuse("Unbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.");
    }
    ValueMap values;
    FlagSet flags;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // A following word that starts with "--" is not taken as a value, so "--id --yes" is
        // refused as an incomplete --id instead of using up the flag.
        const std::string& argument = arguments[i];
        if (Contains(FlagNames, argument)) {
            if (!flags.insert(argument).second) {
                Refuse("Doppelte Option: " + argument);
            }
        } else if (FindValueOption(argument) && i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
            // emplace keeps the first value and reports the repeat, so giving an option twice is
            // refused even when both values are equal.
            if (!values.emplace(argument, arguments[i + 1]).second) {
                Refuse("Doppelte Option: " + argument);
            }
            // Steps over the value, which would otherwise be read as an option in the next round.
            ++i;
        } else {
            Refuse("Unbekannte oder unvollständige Option: " + argument);
        }
    }
    CheckWhole(arguments[0], values, flags);
    return CliArguments(arguments[0], std::move(values), std::move(flags));
}

// The static text lets a missing option return a reference too. A reference to a given value is
// valid only while this object or a copy sharing its map lives.
const std::string& CliArguments::Value(std::string_view name) const {
    static const std::string empty;
    const auto found = values_->find(name);
    return found == values_->end() ? empty : found->second;
}

bool CliArguments::HasFlag(std::string_view name) const { return flags_->contains(name); }

// Gives, for example, "CliArguments { Command = search, Values = [--query = git], Flags = [--json]
// }".
std::string CliArguments::ToString() const {
    return "CliArguments { Command = " + command_ +
           ", Values = " + JoinItems(*values_, [](const auto& entry) { return entry.first + " = " + entry.second; }) +
           ", Flags = " + JoinItems(*flags_, [](const std::string& flag) { return flag; }) + " }";
}

} // namespace VKZ::UpdateManager::Core
