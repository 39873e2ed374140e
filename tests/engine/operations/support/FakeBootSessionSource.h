#pragma once
// A boot session of the test's making, put in effect for the object's lifetime: a restart is a
// new counter or a smaller uptime.

#include "Lumapak/Platform/BootSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

namespace OperationsTest {

class FakeBootSessionSource final : public Lumapak::Platform::IBootSessionSource {
public:
    std::optional<std::int64_t> Counter;
    std::int64_t Uptime = 0;
    bool Unreadable = false;

    std::optional<std::int64_t> BootCounter() const override {
        if (Unreadable) {
            throw std::system_error(EACCES, std::generic_category(), "Could not open /proc/stat");
        }
        return Counter;
    }
    std::int64_t UptimeTicks() const override { return Uptime; }
};

// Puts a fake in effect; the default source comes back when the scope ends.
class ScopedFakeBootSession {
public:
    ScopedFakeBootSession() : fake_(std::make_shared<FakeBootSessionSource>()) {
        Lumapak::Platform::SetBootSessionSource(fake_);
    }
    ~ScopedFakeBootSession() { Lumapak::Platform::SetBootSessionSource(nullptr); }
    ScopedFakeBootSession(const ScopedFakeBootSession&) = delete;
    ScopedFakeBootSession& operator=(const ScopedFakeBootSession&) = delete;
    FakeBootSessionSource& operator*() const { return *fake_; }
    FakeBootSessionSource* operator->() const { return fake_.get(); }

private:
    std::shared_ptr<FakeBootSessionSource> fake_;
};

} // namespace OperationsTest
