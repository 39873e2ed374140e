#pragma once
// The freedesktop notification server on the session bus (org.freedesktop.Notifications): Notify,
// CloseNotification, and its ActionInvoked and NotificationClosed signals, which QtDBus delivers on
// the thread this object lives on (the UI thread).

#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include <QObject>
#include <QString>

#include <mutex>

namespace VKZ::UpdateManager {

class SessionBusNotificationServer final : public QObject, public INotificationServer {
    Q_OBJECT

public:
    SessionBusNotificationServer();

    NotificationSetting Setting() override;
    std::uint32_t Notify(const NotificationRequest& request) override;
    void Close(std::uint32_t id) override;
    void SetListener(Listener listener) override;

public Q_SLOTS:
    void OnActionInvoked(uint id, const QString& action);
    void OnNotificationClosed(uint id, uint reason);

private:
    void Tell(std::uint32_t id, Outcome outcome, const std::string& reason);
    bool subscribed_ = false;
    std::mutex mutex_;
    Listener listener_;
};

} // namespace VKZ::UpdateManager
