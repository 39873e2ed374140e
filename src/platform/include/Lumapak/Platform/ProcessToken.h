#pragma once
// Facts of the current process's security token, in the shape of the Windows token queries:
// membership of the built-in administrators role and the token's elevation type.
//
// On Linux an administrator is a process whose effective user id is 0; its token counts as
// fully elevated, any other as a default token. Tests replace the facts with a fake so that the
// limited-token paths (an administrator running without elevation) can run here.

#include <cstdint>
#include <optional>
#include <string>

namespace Lumapak::Platform {

// The id of the current process.
std::int64_t CurrentProcessId();

// Token information class of the elevation type.
inline constexpr int TokenElevationTypeClass = 18;
// The built-in administrators role.
inline constexpr int BuiltInAdministratorsRole = 544;

// Answers of the elevation-type query.
inline constexpr std::int32_t TokenElevationTypeDefault = 1;
inline constexpr std::int32_t TokenElevationTypeFull = 2;
inline constexpr std::int32_t TokenElevationTypeLimited = 3;

// The Windows error code of a query for an information class the token does not answer.
inline constexpr std::uint32_t ErrorInvalidParameter = 87;

// Whether the current process's identity is in the built-in role `role`. Raises std::system_error
// when the identity cannot be read (only the fake does that here).
bool IsInBuiltInRole(int role);

// The security identifier of the user the process runs as, in its text form ("S-1-5-21-..."); none
// when the token names no user. Linux answers "S-1-22-1-<effective uid>", the customary form of a
// Unix user.
std::optional<std::string> CurrentUserSid();

// The security identifier that stands for the user `uid` ("S-1-22-1-<uid>"), the form
// CurrentUserSid answers for this process.
std::string UserSidOf(std::uint32_t uid);

// Whether the user `uid` counts as an administrator (uid 0), as IsInBuiltInRole does for this process.
bool IsAdministratorUser(std::uint32_t uid);

// The id of the logon session the process belongs to, the stand-in for the Windows session id: the
// login session every process of one login inherits (/proc/self/sessionid); 0 when unknown.
std::uint32_t CurrentSessionId();
// Replaces CurrentSessionId's answer for the whole process (std::nullopt restores the real one).
void SetFakeSessionId(std::optional<std::uint32_t> session);

// One token query: the value on success, otherwise the error code that the platform recorded.
struct TokenQueryResult {
    bool Succeeded = false;
    std::int32_t Value = 0;
    std::uint32_t LastError = 0;
    bool operator==(const TokenQueryResult&) const = default;
};
TokenQueryResult QueryCurrentProcessToken(int informationClass);

// Replaces the facts above for the whole process (none restores the real ones).
struct FakeTokenFacts {
    bool Administrator = false;
    std::int32_t ElevationType = TokenElevationTypeDefault;
    // When set, every token query fails with this error code.
    std::optional<std::uint32_t> QueryError;
    // When set, the role check raises instead of answering.
    bool RoleCheckFails = false;
};
void SetFakeTokenFacts(std::optional<FakeTokenFacts> facts);

// Replaces CurrentUserSid's answer for the whole process (none in `Sid`: the token names no user);
// std::nullopt restores the real one.
struct FakeUserSid {
    std::optional<std::string> Sid;
};
void SetFakeUserSid(std::optional<FakeUserSid> sid);

} // namespace Lumapak::Platform
