#pragma once
// Process environment: variables, the running executable, the user and the machine, the culture.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

std::optional<std::string> GetEnvironmentVariable(std::string_view name);
// The variable's value as a path when it is an absolute one; none when unset, empty or relative.
std::optional<std::filesystem::path> AbsolutePathFromEnvironment(std::string_view name);
void SetEnvironmentVariable(std::string_view name, std::optional<std::string_view> value);
// A snapshot of the whole process environment.
std::map<std::string, std::string> GetEnvironmentVariables();

// The program's arguments after its name, as UTF-8 text: argv's on Linux; on Windows those of the
// process's wide command line, split by the Windows rules (the narrow argv there is in the ANSI code
// page, which loses every character outside it).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Full path of the running executable; empty when the system gives none.
std::filesystem::path ExecutablePath();

// Name of the account the process runs as (never empty: the numeric id when no name is known).
std::string UserName();
// Name of this machine as the process first read it (a rename shows after a restart); empty when
// unknown, or the fake in effect.
std::string ComputerName();
// Replaces ComputerName's answer for the whole process (none restores the real one); for tests.
void SetFakeComputerName(std::optional<std::string> name);

// The folder of a disposable test machine's reports and fixtures: "C:\VKZ-Test" there; here the
// absolute path that the variable below names. None when the variable is unset, empty or relative.
inline constexpr std::string_view TestRootVariable = "VKZ_TEST_ROOT";
std::optional<std::filesystem::path> TestRoot();
// The domain of the account the process runs as. Accounts here are local to the machine, so it is
// the machine's name, as the system reports for a local account.
std::string UserDomainName();

// The user interface culture (the language of texts) as a language tag such as "de-DE": on Linux
// the first non-empty of LC_ALL, LC_MESSAGES and LANG, "" (the invariant culture) for "C", "POSIX"
// or nothing set; on Windows the user's display language.
std::string UiCultureName();
// The current culture (the formats of dates, times and numbers) as a language tag: on Linux the
// same variables as UiCultureName; on Windows the user's locale, which the user sets apart from
// the display language.
std::string CurrentCultureName();

// Makes CurrentCultureName and UiCultureName answer `name` (a language tag, "" for the invariant
// culture) for the object's lifetime (tests: only Linux takes the culture from variables).
// Overrides nest; each must end on the thread that made it, innermost first, while no other
// thread asks.
class ScopedCultureOverride {
public:
    explicit ScopedCultureOverride(std::string name);
    ~ScopedCultureOverride();
    ScopedCultureOverride(const ScopedCultureOverride&) = delete;
    ScopedCultureOverride& operator=(const ScopedCultureOverride&) = delete;

private:
    const ScopedCultureOverride* previous_;
    std::string name_;
    friend struct CultureOverrideAccess;
};
// "de_DE.UTF-8@euro" -> "de-DE"; "C", "POSIX" and "" -> "".
std::string CultureNameFromLocale(std::string_view locale);

} // namespace Lumapak::Platform
