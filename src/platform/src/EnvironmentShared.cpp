#include "Lumapak/Platform/Environment.h"

#include "Lumapak/Platform/PathText.h"
#include "src/EnvironmentAccess.h"

#include <atomic>
#include <mutex>
#include <utility>

// The environment's portable half: the variables' map, the fake computer name, paths named by
// variables and the culture name of a locale; each system's half reads and writes the variables.

namespace Lumapak::Platform {

namespace {
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
} // namespace

std::map<std::string, std::string> GetEnvironmentVariables() {
    std::map<std::string, std::string> out;
    for (const std::string& entry : Detail::EnvironmentEntries()) {
        // Windows' entries such as "=C:=C:\work" (the per-drive folders) start with "=": not variables.
        const auto eq = entry.find('=');
        if (eq != std::string::npos && eq > 0) {
            out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    return out;
}

namespace {
std::mutex& ComputerNameLock() {
    static std::mutex lock;
    return lock;
}
std::optional<std::string>& FakeComputerNameSlot() {
    static std::optional<std::string> name;
    return name;
}

// Set while a fake is in effect, so that the common case reads the real name without the lock.
std::atomic<bool>& HasFakeComputerName() {
    static std::atomic<bool> has{false};
    return has;
}
} // namespace

void SetFakeComputerName(std::optional<std::string> name) {
    std::lock_guard lock(ComputerNameLock());
    HasFakeComputerName().store(name.has_value());
    FakeComputerNameSlot() = std::move(name);
}

std::optional<std::string> Detail::FakeComputerName() {
    if (!HasFakeComputerName().load()) {
        return std::nullopt;
    }
    std::lock_guard lock(ComputerNameLock());
    return FakeComputerNameSlot();
}

std::optional<std::filesystem::path> AbsolutePathFromEnvironment(std::string_view name) {
    const auto value = GetEnvironmentVariable(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    auto path = PathFromUtf8(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> TestRoot() { return AbsolutePathFromEnvironment(TestRootVariable); }

std::string CultureNameFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; Windows' own names ("de-DE") pass the same rule.
    const auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) {
        locale = locale.substr(0, cut);
    }
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return {};
    }
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start <= locale.size()) {
        auto end = locale.find_first_of("_-", start);
        if (end == std::string_view::npos) {
            end = locale.size();
        }
        const std::string_view part = locale.substr(start, end - start);
        if (part.empty()) {
            return {};
        }
        for (char c : part) {
            if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9')) {
                return {};
            }
        }
        if (!first) {
            out.push_back('-');
        }
        if (first) {
            for (char c : part)
                out.push_back(ToLower(c));
        } else if (part.size() == 4) { // script: Latn
            out.push_back(ToUpper(part[0]));
            for (std::size_t i = 1; i < part.size(); ++i)
                out.push_back(ToLower(part[i]));
        } else { // territory: DE, 419
            for (char c : part)
                out.push_back(ToUpper(c));
        }
        first = false;
        start = end + 1;
    }
    return out;
}

} // namespace Lumapak::Platform
