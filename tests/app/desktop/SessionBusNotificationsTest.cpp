// The notifications over a real session bus, against a recording notification server of the test
// on a connection of its own (on its own thread, so the program's blocking calls get answers). The
// cases need a private bus: CTest runs them under dbus-run-session (desktop.SessionBus.*)
// and they skip elsewhere.

#include "TestSupport.h"

#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using VKZ::UpdateManager::Win32ToastNotifier;

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// The arguments stay QVariants as the message carried them, so a nested type such as the hints map
// still needs qdbus_cast before it can be read.
struct Recorded {
    QString member;
    QList<QVariant> arguments;
};

// Answers Notify with growing ids (or the replaced one) and records every call.
class RecordingServer final : public QDBusVirtualObject {
public:
    explicit RecordingServer(QDBusConnection connection) : connection_(std::move(connection)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            // Qt calls this on the server's thread while the test's thread reads through Calls,
            // hence the lock. Recording comes before the reply, so a caller that has its answer
            // finds its call recorded.
            std::lock_guard lock(mutex_);
            calls_.push_back({message.member(), message.arguments()});
        }
        if (message.member() == QStringLiteral("Notify")) {
            // Argument 1 is the id to replace, and 0 asks for a new one. A first Notify with 0
            // gets id 1; a second with 1 gets 1 back and leaves lastId_ at 1.
            const uint replaces = message.arguments().value(1).toUInt();
            const uint id = replaces != 0 ? replaces : ++lastId_;
            connection.send(message.createReply(QVariant::fromValue(id)));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }
    std::vector<Recorded> Calls(const QString& member) const {
        std::lock_guard lock(mutex_);
        std::vector<Recorded> matching;
        for (const auto& call : calls_) {
            if (call.member == member) {
                matching.push_back(call);
            }
        }
        return matching;
    }
    void Emit(const QString& signal, const QList<QVariant>& arguments) const {
        auto message = QDBusMessage::createSignal(Path, Service, signal);
        message.setArguments(arguments);
        connection_.send(message);
    }

private:
    QDBusConnection connection_;
    mutable std::mutex mutex_;
    std::vector<Recorded> calls_;
    uint lastId_ = 0;
};

class SessionBusNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown runs after a skip too: server_ is then null and the thread was never started,
        // so its quit and wait return at once.
        if (std::getenv("VKZ_TEST_SESSION_BUS") == nullptr) {
            GTEST_SKIP() << "needs the private session bus of dbus-run-session";
        }
        Win32ToastNotifier::SetServer(VKZ::UpdateManager::MakeSessionBusNotificationServer());
    }
    void TearDown() override {
        if (server_ != nullptr) {
            // The path and the name go first so that no new call reaches the server. It lives on
            // thread_, so its deletion is posted there and runs at the latest as the thread
            // finishes; wait holds the teardown until then.
            recorderBus_.unregisterObject(Path);
            recorderBus_.unregisterService(Service);
            server_->deleteLater();
            server_ = nullptr;
        }
        thread_.quit();
        thread_.wait();
        Win32ToastNotifier::SetServer(nullptr);
    }
    void StartServer() {
        recorderBus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("recorder"));
        ASSERT_TRUE(recorderBus_.isConnected());
        thread_.start();
        server_ = new RecordingServer(recorderBus_);
        // Moved before it is registered, so that its calls are handled on thread_. The object is
        // registered before the service name, so whoever sees the name finds the path answered.
        server_->moveToThread(&thread_);
        ASSERT_TRUE(recorderBus_.registerVirtualObject(Path, server_));
        ASSERT_TRUE(recorderBus_.registerService(Service));
    }
    static bool PumpUntil(const std::function<bool()>& condition) {
        return VkzTest::WaitUntil([&] {
            // Signals from the bus are delivered by this thread's event loop, so it has to turn
            // between checks of the condition.
            QApplication::processEvents();
            return condition();
        });
    }

    QThread thread_;
    // QDBusConnection has no default constructor; this names a connection that is not open, until
    // StartServer assigns the real one.
    QDBusConnection recorderBus_{QStringLiteral("none")};
    RecordingServer* server_ = nullptr;
};

TEST_F(SessionBusNotifications, WithoutAServerNothingIsShown) {
    EXPECT_FALSE(Win32ToastNotifier::Show("VKZ Update Manager", "m", "updates", std::string("updates"), [] {}));
    const auto logs = VkzTest::LogTexts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Windows notifications are unavailable: Unavailable"), logs.end());
}

TEST_F(SessionBusNotifications, TheServerSeesReplacementExpiryAndEscapedText) {
    StartServer();
    // With a callback the program offers the "default" action and asks for 86,400,000 ms, which is
    // 24 hours. The second Show has the same tag but no callback, so it carries replaces_id 1, no
    // actions and -1, which leaves the expiry to the server.
    ASSERT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "1 <b>erlaubtes</b> & \"neu\"", "updates",
                                         std::string("updates"), [] {}));
    ASSERT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "2 erlaubte Updates verfügbar.", "updates",
                                         std::string("updates")));
    const auto notify = server_->Calls(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 2u);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    EXPECT_EQ(notify[0].arguments.value(0).toString(), "VKZ Update Manager");
    EXPECT_EQ(notify[0].arguments.value(1).toUInt(), 0u);
    EXPECT_EQ(notify[0].arguments.value(3).toString(), "VKZ Update Manager");
    EXPECT_EQ(notify[0].arguments.value(4).toString(), "1 &lt;b&gt;erlaubtes&lt;/b&gt; &amp; &quot;neu&quot;");
    EXPECT_EQ(notify[0].arguments.value(5).toStringList().value(0), "default");
    // The desktop entry is the program's identity on the session bus.
    const auto hints = qdbus_cast<QVariantMap>(notify[0].arguments.value(6));
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), "VKZUpdateManager");
    EXPECT_EQ(notify[0].arguments.value(7).toInt(), 86'400'000);
    EXPECT_EQ(notify[1].arguments.value(1).toUInt(), 1u) << "the tag's notification is replaced";
    EXPECT_TRUE(notify[1].arguments.value(5).toStringList().isEmpty());
    EXPECT_EQ(notify[1].arguments.value(7).toInt(), -1);

    Win32ToastNotifier::Remove("updates");
    const auto closed = server_->Calls(QStringLiteral("CloseNotification"));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].arguments.value(0).toUInt(), 1u);
}

TEST_F(SessionBusNotifications, AClickRunsTheCallbackAndClosingEndsItsKeepAlive) {
    StartServer();
    int clicks = 0;
    ASSERT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "3 erlaubte Updates verfügbar.", "updates",
                                         std::string("updates"), [&] { ++clicks; }));
    // Without a tag this one replaces nothing and gets id 2. It adds 10 rather than 1, so a click
    // that ran the wrong callback would show in the total.
    ASSERT_TRUE(
        Win32ToastNotifier::Show("VKZ Update Manager", "andere", "updates", std::nullopt, [&] { clicks += 10; }));
    EXPECT_EQ(Win32ToastNotifier::KeptAliveCount(), 2u);
    server_->Emit(QStringLiteral("ActionInvoked"), {QVariant::fromValue(1u), QStringLiteral("default")});
    EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
    server_->Emit(QStringLiteral("NotificationClosed"), {QVariant::fromValue(2u), QVariant::fromValue(1u)});
    // No close is sent for id 1, so a count of 0 needs the click to have ended that entry and the
    // close to have ended the one of id 2.
    EXPECT_TRUE(PumpUntil([&] { return Win32ToastNotifier::KeptAliveCount() == 0; }));
    EXPECT_EQ(clicks, 1);
}

} // namespace
