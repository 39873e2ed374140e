#include "src/SystemToken.h"

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

// The token facts' fakes and the rules both systems share; each system's half reads the real facts.

namespace Lumapak::Platform {

namespace {
std::mutex& FakeLock() {
    static std::mutex lock;
    return lock;
}
std::optional<FakeTokenFacts>& Fake() {
    static std::optional<FakeTokenFacts> facts;
    return facts;
}
std::optional<FakeUserSid>& FakeSid() {
    static std::optional<FakeUserSid> sid;
    return sid;
}
std::optional<std::uint32_t>& FakeSession() {
    static std::optional<std::uint32_t> session;
    return session;
}
std::optional<FakeTokenFacts> CurrentFake() {
    std::lock_guard lock(FakeLock());
    return Fake();
}
} // namespace

bool IsInBuiltInRole(int role) {
    const auto fake = CurrentFake();
    if (fake && fake->RoleCheckFails) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "The identity of the current process could not be read");
    }
    if (role != BuiltInAdministratorsRole) {
        return false;
    }
    return fake ? fake->Administrator : Detail::SystemIsAdministrator();
}

std::optional<std::string> CurrentUserSid() {
    {
        std::lock_guard lock(FakeLock());
        if (FakeSid()) {
            return FakeSid()->Sid;
        }
    }
    return Detail::SystemUserSid();
}

// The Unix form; on Windows a peer's uid reaches this only from the Linux socket layer's text rules.
std::string UserSidOf(std::uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

bool IsAdministratorUser(std::uint32_t uid) { return uid == 0; }

std::uint32_t CurrentSessionId() {
    {
        std::lock_guard lock(FakeLock());
        if (FakeSession()) {
            return *FakeSession();
        }
    }
    return Detail::SystemSessionId();
}

void SetFakeSessionId(std::optional<std::uint32_t> session) {
    std::lock_guard lock(FakeLock());
    FakeSession() = session;
}

void SetFakeUserSid(std::optional<FakeUserSid> sid) {
    std::lock_guard lock(FakeLock());
    FakeSid() = std::move(sid);
}

TokenQueryResult QueryCurrentProcessToken(int informationClass) {
    const auto fake = CurrentFake();
    if (fake && fake->QueryError) {
        return TokenQueryResult{false, 0, *fake->QueryError};
    }
    if (informationClass != TokenElevationTypeClass) {
        return TokenQueryResult{false, 0, ErrorInvalidParameter};
    }
    if (fake) {
        return TokenQueryResult{true, fake->ElevationType, 0};
    }
    return Detail::SystemElevationType();
}

void SetFakeTokenFacts(std::optional<FakeTokenFacts> facts) {
    std::lock_guard lock(FakeLock());
    Fake() = facts;
}

} // namespace Lumapak::Platform
