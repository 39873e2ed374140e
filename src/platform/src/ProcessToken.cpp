#include "Lumapak/Platform/ProcessToken.h"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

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

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::getpid()); }

bool IsInBuiltInRole(int role) {
    const auto fake = CurrentFake();
    if (fake && fake->RoleCheckFails) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "The identity of the current process could not be read");
    }
    if (role != BuiltInAdministratorsRole) {
        return false;
    }
    return fake ? fake->Administrator : ::geteuid() == 0;
}

std::optional<std::string> CurrentUserSid() {
    {
        std::lock_guard lock(FakeLock());
        if (FakeSid()) {
            return FakeSid()->Sid;
        }
    }
    return UserSidOf(::geteuid());
}

std::string UserSidOf(std::uint32_t uid) { return "S-1-22-1-" + std::to_string(uid); }

bool IsAdministratorUser(std::uint32_t uid) { return uid == 0; }

std::uint32_t CurrentSessionId() {
    {
        std::lock_guard lock(FakeLock());
        if (FakeSession()) {
            return *FakeSession();
        }
    }
    // The audit login session id; "4294967295" (unset) is still one value shared by the whole login.
    std::ifstream file("/proc/self/sessionid");
    std::uint64_t id = 0;
    if (!(file >> id) || id > 0xFFFFFFFFu) {
        return 0;
    }
    return static_cast<std::uint32_t>(id);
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
    return TokenQueryResult{true, ::geteuid() == 0 ? TokenElevationTypeFull : TokenElevationTypeDefault, 0};
}

void SetFakeTokenFacts(std::optional<FakeTokenFacts> facts) {
    std::lock_guard lock(FakeLock());
    Fake() = facts;
}

} // namespace Lumapak::Platform
