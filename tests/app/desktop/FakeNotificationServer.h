#pragma once
// A notification server of the tests: records what it is asked, answers with growing ids (or the
// replaced one), and lets a test activate or dismiss a notification as a user would.

#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VkzDesktopTest {

class FakeNotificationServer final : public VKZ::UpdateManager::INotificationServer {
public:
    VKZ::UpdateManager::NotificationSetting setting = VKZ::UpdateManager::NotificationSetting::Enabled;
    bool notifyFails = false;
    bool closeFails = false;
    std::vector<VKZ::UpdateManager::NotificationRequest> shown;
    std::vector<std::uint32_t> closed;

    VKZ::UpdateManager::NotificationSetting Setting() override { return setting; }
    std::uint32_t Notify(const VKZ::UpdateManager::NotificationRequest& request) override {
        if (notifyFails) {
            throw std::runtime_error("server refused");
        }
        shown.push_back(request);
        return request.ReplacesId != 0 ? request.ReplacesId : ++lastId_;
    }
    void Close(std::uint32_t id) override {
        if (closeFails) {
            throw std::runtime_error("close refused");
        }
        closed.push_back(id);
    }
    void SetListener(Listener listener) override { listener_ = std::move(listener); }

    void Tell(std::uint32_t id, Outcome outcome, const std::string& reason = {}) { listener_(id, outcome, reason); }
    std::uint32_t LastId() const { return lastId_; }

private:
    Listener listener_;
    std::uint32_t lastId_ = 0;
};

// Puts a fresh fake in place for the test's life.
struct ScopedFakeNotificationServer {
    std::shared_ptr<FakeNotificationServer> server = std::make_shared<FakeNotificationServer>();
    ScopedFakeNotificationServer() { VKZ::UpdateManager::Win32ToastNotifier::SetServer(server); }
    ~ScopedFakeNotificationServer() { VKZ::UpdateManager::Win32ToastNotifier::SetServer(nullptr); }
    FakeNotificationServer* operator->() const { return server.get(); }
};

} // namespace VkzDesktopTest
