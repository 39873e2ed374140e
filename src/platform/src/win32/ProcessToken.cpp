/*
 * Answers questions about the identity of the current process: its id, administrator role, user
 * SID, session and elevation type. The queries share no state and ask the system anew on each
 * call. They differ in how a failure reaches the caller: the administrator check throws, the SID
 * comes back empty, the session falls back to 0, and the elevation query returns the error code in
 * its result.
 */
#include "src/SystemToken.h"

#include "src/win32/UniqueHandle.h"
#include "src/win32/WideText.h"

#include <string>
#include <system_error>
#include <vector>

#include <sddl.h>

namespace Lumapak::Platform {

namespace {

// One variable-length token information class of the process token; empty with the error set
// when the query fails.
std::vector<unsigned char> TokenInformation(TOKEN_INFORMATION_CLASS informationClass, DWORD& error) {
    error = ERROR_SUCCESS;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        error = GetLastError();
        return {};
    }
    detail::UniqueHandle token(raw);
    DWORD needed = 0;
    // This first call has no buffer and is expected to fail; it serves to learn the size. A size
    // still at 0 means that the query itself went wrong.
    GetTokenInformation(token.Get(), informationClass, nullptr, 0, &needed);
    if (needed == 0) {
        error = GetLastError();
        return {};
    }
    std::vector<unsigned char> buffer(needed);
    if (!GetTokenInformation(token.Get(), informationClass, buffer.data(), needed, &needed)) {
        error = GetLastError();
        return {};
    }
    return buffer;
}

} // namespace

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

bool Detail::SystemIsAdministrator() {
    // The role of the process's identity: a limited token of an administrator has the group for
    // deny only, and CheckTokenMembership answers no for it, as the role check does.
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) {
        throw std::system_error(detail::LastError(), "The identity of the current process could not be read");
    }
    // The call's return value tells whether the check worked, `member` what it found, so a failed
    // check throws instead of passing for "not an administrator".
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, sid, &member)) {
        throw std::system_error(detail::LastError(), "The identity of the current process could not be read");
    }
    return member != FALSE;
}

std::optional<std::string> Detail::SystemUserSid() {
    DWORD error = 0;
    const auto buffer = TokenInformation(TokenUser, error);
    if (buffer.empty()) {
        return std::nullopt;
    }
    // The Sid pointer inside TOKEN_USER points into `buffer`, which therefore has to live until
    // the conversion is done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return std::nullopt;
    }
    std::string sid = detail::Narrow(text);
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so LocalFree must release it,
    // after Narrow has made its copy.
    LocalFree(text);
    return sid;
}

// A failed query also answers 0, which is a real session number too.
std::uint32_t Detail::SystemSessionId() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return 0;
    }
    return session;
}

TokenQueryResult Detail::SystemElevationType() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return TokenQueryResult{false, 0, static_cast<std::uint32_t>(GetLastError())};
    }
    detail::UniqueHandle token(raw);
    // The elevation type has a fixed size, so no size query is needed. A limited token, for
    // example, yields {true, 3, 0}; a failure yields false, 0 and the system's error.
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof type, &size)) {
        return TokenQueryResult{false, 0, static_cast<std::uint32_t>(GetLastError())};
    }
    return TokenQueryResult{true, static_cast<std::int32_t>(type), 0};
}

} // namespace Lumapak::Platform
