#include "Lumapak/Platform/Environment.h"

#include "src/Account.h"
#include "src/CultureOverride.h"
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

} // namespace

namespace Detail {

std::unique_lock<std::mutex> LockEnvironment() { return std::unique_lock(EnvLock()); }

std::optional<std::string_view> SystemSearchPathName() { return "PATH"; }
char SystemListSeparator() { return ':'; }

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

std::string ComputerName() {
    if (auto fake = Detail::FakeComputerName()) {
        return std::move(*fake);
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

std::string UiCultureName() {
    if (auto culture = Detail::OverriddenCulture()) {
        return std::move(*culture);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = GetEnvironmentVariable(name); value && !value->empty()) {
            return CultureNameFromLocale(*value);
        }
    }
    return {};
}

std::string CurrentCultureName() { return UiCultureName(); }

} // namespace Lumapak::Platform
