#include "Lumapak/Platform/Environment.h"

#include "Lumapak/Platform/PathText.h"
#include "src/CultureOverride.h"
#include "src/EnvironmentAccess.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Lumapak::Platform {

using detail::Narrow;
using detail::Widen;

namespace {
// The wide environment calls are safe against each other, but the block a snapshot walks is not
// against a change; readers and writers share one lock, as on Linux.
std::mutex& EnvLock() {
    static std::mutex lock;
    return lock;
}

// Every "NAME=value" entry of the process block, UTF-8; the caller holds the lock.
std::vector<std::string> EntriesLocked() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(Narrow(text));
        entry += text.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

// A call that fills a wide buffer and answers the length it needs when the buffer is too small.
template <typename Call> std::optional<std::wstring> ReadWide(Call call) {
    std::wstring buffer(256, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0 && GetLastError() != ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(static_cast<std::size_t>(length) + 1);
    }
    return std::nullopt;
}
} // namespace

namespace Detail {

std::unique_lock<std::mutex> LockEnvironment() { return std::unique_lock(EnvLock()); }

std::optional<std::string_view> SystemSearchPathName() { return std::nullopt; }
char SystemListSeparator() { return ';'; }

std::vector<std::string> EnvironmentEntries() {
    std::lock_guard lock(EnvLock());
    return EntriesLocked();
}

} // namespace Detail

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
    std::wstring wideName;
    try {
        wideName = Widen(name);
    } catch (const std::system_error&) {
        return std::nullopt; // no variable has a name that is not text
    }
    std::lock_guard lock(EnvLock());
    // Names ignore case: the system looks them up that way.
    const auto value =
        ReadWide([&](wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(wideName.c_str(), buffer, size); });
    if (!value) {
        return std::nullopt;
    }
    return Narrow(*value);
}

void SetEnvironmentVariable(std::string_view name, std::optional<std::string_view> value) {
    const std::wstring wideName = Widen(name);
    const std::optional<std::wstring> wideValue = value ? std::optional(Widen(*value)) : std::nullopt;
    std::lock_guard lock(EnvLock());
    // The C runtime keeps a copy of its own for getenv; the system block is the one children and
    // every wide read see.
    if (!SetEnvironmentVariableW(wideName.c_str(), wideValue ? wideValue->c_str() : nullptr) &&
        (wideValue || GetLastError() != ERROR_ENVVAR_NOT_FOUND)) {
        throw std::system_error(detail::LastError(), "SetEnvironmentVariableW");
    }
    // Libraries that read getenv (curl's proxy variables) see the change too; an empty value
    // removes the C runtime's copy.
    _wputenv_s(wideName.c_str(), wideValue ? wideValue->c_str() : L"");
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() < 32768 * 2) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string UserName() {
    // Every listed package's identity names the account, so it is read once per process.
    static const std::string name = [] {
        std::wstring buffer(257, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size());
        if (GetUserNameW(buffer.data(), &size) && size > 0) {
            buffer.resize(size - 1); // the count includes the terminator
            return Narrow(buffer);
        }
        if (auto user = GetEnvironmentVariable("USERNAME"); user && !user->empty()) {
            return *user;
        }
        return std::to_string(GetCurrentProcessId());
    }();
    return name;
}

std::string ComputerName() {
    if (auto fake = Detail::FakeComputerName()) {
        return std::move(*fake);
    }
    // Read once per process: the system itself fixes the name until the next start.
    static const std::string name = [] {
        wchar_t text[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        return GetComputerNameW(text, &size) ? Narrow(std::wstring_view(text, size)) : std::string();
    }();
    return name;
}

std::string UserDomainName() {
    // The domain of the process token's user, as the account database names it: the machine's
    // name for a local account.
    static const std::string domain = []() -> std::string {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return ComputerName();
        }
        std::vector<unsigned char> buffer(256);
        DWORD needed = 0;
        BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(needed);
            ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
        }
        CloseHandle(token);
        if (!ok) {
            return ComputerName();
        }
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        wchar_t account[256] = {};
        wchar_t domainName[256] = {};
        DWORD accountSize = 256;
        DWORD domainSize = 256;
        SID_NAME_USE use{};
        if (!LookupAccountSidW(nullptr, user->User.Sid, account, &accountSize, domainName, &domainSize, &use)) {
            return ComputerName();
        }
        return Narrow(std::wstring_view(domainName, domainSize));
    }();
    return domain;
}

std::string UiCultureName() {
    if (auto culture = Detail::OverriddenCulture()) {
        return std::move(*culture);
    }
    // The user's display language, as a tag such as "de-DE".
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LANGID language = GetUserDefaultUILanguage();
    if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        return CultureNameFromLocale(Narrow(name));
    }
    return {};
}

std::string CurrentCultureName() {
    if (auto culture = Detail::OverriddenCulture()) {
        return std::move(*culture);
    }
    // The user's locale (the regional format), which decides dates and numbers whatever the
    // display language.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) {
        return CultureNameFromLocale(Narrow(name));
    }
    return {};
}

} // namespace Lumapak::Platform
