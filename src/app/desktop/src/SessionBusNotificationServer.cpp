/*
 * Sends notifications as blocking D-Bus calls and turns the server's signals into outcomes for one
 * listener. Setting has to run first: it finds out whether the service is there and subscribes to
 * the signals, without which Notify still sends but no click or close is reported. Notify and
 * Close share Call, which throws an IoError for an error reply. Both signal slots end in Tell,
 * which passes on the id that Notify returned; a mutex guards the listener they share.
 */
#include "SessionBusNotificationServer.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace VKZ::UpdateManager {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// A server that takes longer than this is treated as refusing; the UI thread waits for it.
constexpr int CallTimeoutMilliseconds = 5000;

QDBusMessage Call(const QDBusMessage& message) {
    // A timeout or a lost connection also arrives as an error message, so it throws below like a
    // refusal by the server.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, CallTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw Lumapak::Core::IoError("The notification server refused the call: " + reply.errorName().toStdString() +
                                     ": " + reply.errorMessage().toStdString());
    }
    return reply;
}

} // namespace

SessionBusNotificationServer::SessionBusNotificationServer() = default;

NotificationSetting SessionBusNotificationServer::Setting() {
    auto bus = QDBusConnection::sessionBus();
    // The order matters: interface() can be null without a connection, so it is tested before it
    // is used. A failed registration query yields false and counts as unavailable.
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(Service).value()) {
        return NotificationSetting::Unavailable;
    }
    // Subscribes once, on the first call that finds the service. While it is unavailable the flag
    // stays false, so a later call tries again.
    if (!subscribed_) {
        bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(OnActionInvoked(uint, QString)));
        bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(OnNotificationClosed(uint, uint)));
        subscribed_ = true;
    }
    return NotificationSetting::Enabled;
}

std::uint32_t SessionBusNotificationServer::Notify(const NotificationRequest& request) {
    auto message = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    if (request.DefaultAction) {
        // Actions are pairs of key and label. "default" is the key for a click on the notification
        // itself, and OnActionInvoked looks for the same key.
        actions << QStringLiteral("default") << QString::fromStdString(request.Title);
    }
    // Order and D-Bus types must match the Notify method, hence the casts to uint and int. A
    // ReplacesId of 0 asks for a new notification.
    message << QStringLiteral("VKZ Update Manager") << static_cast<uint>(request.ReplacesId) << QString()
            << QString::fromStdString(request.Title) << QString::fromStdString(request.Body) << actions
            << QVariantMap{{QStringLiteral("desktop-entry"),
                            QString::fromStdString(Trust::WindowsIntegration::NotificationDesktopEntry())}}
            << static_cast<int>(request.ExpireMilliseconds);
    const QDBusMessage reply = Call(message);
    // constFirst below needs at least one argument.
    if (reply.arguments().isEmpty()) {
        throw Lumapak::Core::IoError("The notification server gave no notification id.");
    }
    return reply.arguments().constFirst().toUInt();
}

void SessionBusNotificationServer::Close(std::uint32_t id) {
    auto message = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
    message << static_cast<uint>(id);
    Call(message);
}

void SessionBusNotificationServer::SetListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// Other action keys are ignored, since Notify offers none besides "default".
void SessionBusNotificationServer::OnActionInvoked(uint id, const QString& action) {
    if (action == QStringLiteral("default")) {
        Tell(id, Outcome::Activated, {});
    }
}

// Whatever the reason (expired, dismissed, closed by a call), the notification is gone.
void SessionBusNotificationServer::OnNotificationClosed(uint id, uint /*reason*/) { Tell(id, Outcome::Dismissed, {}); }

// The listener is copied under the lock and called after it is released, so it may call
// SetListener itself without a deadlock. A listener being replaced at that moment can still get
// this one outcome. With none set, the outcome is dropped.
void SessionBusNotificationServer::Tell(std::uint32_t id, Outcome outcome, const std::string& reason) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) {
        listener(id, outcome, reason);
    }
}

std::shared_ptr<INotificationServer> MakeSessionBusNotificationServer() {
    return std::make_shared<SessionBusNotificationServer>();
}

} // namespace VKZ::UpdateManager
