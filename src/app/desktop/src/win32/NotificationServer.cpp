#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "Lumapak/Core/Logging/Logger.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace VKZ::UpdateManager {

namespace {

// Toasts need the Windows.UI.Notifications runtime interfaces (the toast manager and notifier, the
// toast and its XML document), which the mingw-w64 headers do not declare. Until they are there,
// this server says so: Win32ToastNotifier::Show then logs "Unavailable" and returns false, so no
// notification is reported as shown.
constexpr const char* MissingToasts =
    "Toast notifications are missing from this build: the compiler's Windows headers declare no "
    "Windows.UI.Notifications interfaces";

class UnavailableToastServer final : public INotificationServer {
public:
    UnavailableToastServer() { Lumapak::Core::Logging::Logger::Warn(MissingToasts, "MakeNotificationServer"); }

    NotificationSetting Setting() override { return NotificationSetting::Unavailable; }
    std::uint32_t Notify(const NotificationRequest&) override { throw std::runtime_error(MissingToasts); }
    void Close(std::uint32_t) override {}
    void SetListener(Listener listener) override {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }

private:
    std::mutex mutex_;
    Listener listener_;
};

} // namespace

std::shared_ptr<INotificationServer> MakeNotificationServer() { return std::make_shared<UnavailableToastServer>(); }

} // namespace VKZ::UpdateManager
