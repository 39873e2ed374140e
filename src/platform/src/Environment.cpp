#include "Lumapak/Platform/Environment.h"

#include "src/Account.h"
#include "src/EnvironmentAccess.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

extern char** environ;

namespace Lumapak::Platform {

namespace {
// getenv/setenv are not safe against each other; every access here goes through this lock.
std::mutex& EnvLock() {
    static std::mutex lock;
    return lock;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
} // namespace

namespace Detail {

std::unique_lock<std::mutex> LockEnvironment() { return std::unique_lock(EnvLock()); }

std::vector<std::string> EnvironmentEntries() {
    std::lock_guard lock(EnvLock());
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        entries.emplace_back(*e);
    }
    return entries;
}

} // namespace Detail

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
    std::lock_guard lock(EnvLock());
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void SetEnvironmentVariable(std::string_view name, std::optional<std::string_view> value) {
    std::lock_guard lock(EnvLock());
    const std::string key(name);
    if (value) {
        ::setenv(key.c_str(), std::string(*value).c_str(), 1);
    } else {
        ::unsetenv(key.c_str());
    }
}

std::map<std::string, std::string> GetEnvironmentVariables() {
    std::lock_guard lock(EnvLock());
    std::map<std::string, std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && eq > 0) {
            out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    return out;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return path;
}

std::string UserName() {
    const uid_t uid = ::geteuid();
    // Every listed package's identity names the account, so a listing asks thousands of times;
    // the account database is read once per effective user id, not once per row. Entries are
    // never freed (one per id the process ran as) and each keeps its predecessor, so a reader
    // takes no lock and no entry it may hold goes away.
    struct Entry {
        uid_t Uid;
        std::string Name;
        const Entry* Previous;
    };
    static std::atomic<const Entry*> latest{nullptr};
    const Entry* seen = latest.load(std::memory_order_acquire);
    for (const Entry* entry = seen; entry != nullptr; entry = entry->Previous) {
        if (entry->Uid == uid) {
            return entry->Name;
        }
    }
    if (const auto account = Detail::LookUpAccount(uid); account && !account->Name.empty()) {
        auto* entry = new Entry{uid, account->Name, seen};
        while (!latest.compare_exchange_weak(entry->Previous, entry, std::memory_order_release,
                                             std::memory_order_acquire)) {
        }
        return account->Name;
    }
    if (auto user = GetEnvironmentVariable("USER"); user && !user->empty()) {
        return *user;
    }
    return std::to_string(uid);
}

namespace {
std::mutex& ComputerNameLock() {
    static std::mutex lock;
    return lock;
}
std::optional<std::string>& FakeComputerName() {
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
    FakeComputerName() = std::move(name);
}

std::optional<std::filesystem::path> AbsolutePathFromEnvironment(std::string_view name) {
    const auto value = GetEnvironmentVariable(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> TestRoot() { return AbsolutePathFromEnvironment(TestRootVariable); }

std::string ComputerName() {
    if (HasFakeComputerName().load()) {
        std::lock_guard lock(ComputerNameLock());
        if (FakeComputerName()) {
            return *FakeComputerName();
        }
    }
    // Every listed package's identity names the machine; it is read once per process, as Windows
    // itself fixes the name until the next start.
    static const std::string name = [] {
        char text[256] = {};
        return ::gethostname(text, sizeof text - 1) == 0 ? std::string(text) : std::string();
    }();
    return name;
}

std::string UserDomainName() { return ComputerName(); }

std::string CultureNameFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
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

std::string UiCultureName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = GetEnvironmentVariable(name); value && !value->empty()) {
            return CultureNameFromLocale(*value);
        }
    }
    return {};
}

} // namespace Lumapak::Platform
