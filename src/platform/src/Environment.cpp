#include "Lumapak/Platform/Environment.h"

#include <cstdlib>
#include <mutex>
#include <string>

extern char** environ;

namespace Lumapak::Platform {

namespace {
// getenv/setenv are not safe against each other; every access here goes through this lock.
std::mutex& EnvLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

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

} // namespace Lumapak::Platform
