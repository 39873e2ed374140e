// The toast click test of a window started with "--vm-notification-test": the line written when the
// test toast is handed on (or not), and the line written after its click opened the updates page.

#ifdef VKZ_TEST_MODES

#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/TestModes/NotificationClickTest.h"

#include "Lumapak/Platform/Environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using VKZ::UpdateManager::INotificationServer;
using VKZ::UpdateManager::NotificationSetting;
using VKZ::UpdateManager::TestModes::NotificationClickTest;

class NotificationClickTestWindow : public VkzDesktopTest::WindowFixture {
protected:
    void SetUp() override { fs::create_directories(root_ / "reports"); }
    fs::path Ready() const { return root_ / "reports" / "notification-ready.txt"; }
    fs::path Click() const { return root_ / "reports" / "notification-click.txt"; }

    VkzTest::TempDir root_;
    VkzTest::ScopedEnv testRoot_{std::string(Lumapak::Platform::TestRootVariable), root_.Path().string()};
};

TEST_F(NotificationClickTestWindow, TheReadyLineTellsWhetherTheToastWasHandedOn) {
    struct Case {
        NotificationSetting setting;
        const char* line;
    };
    for (const Case& c :
         {Case{NotificationSetting::Enabled, "Shown=True; Portable=False; Protocol=False; IdentityReady=True"},
          Case{NotificationSetting::Unavailable, "Shown=False; Portable=False; Protocol=False; IdentityReady=True"}}) {
        notifications_->setting = c.setting;
        OpenWindow({"--vm-notification-test"});
        window_->ShowUpdateNotification(std::string(NotificationClickTest::Message));
        EXPECT_EQ(VkzTest::ReadFile(Ready()), c.line);
        if (c.setting == NotificationSetting::Unavailable) {
            EXPECT_EQ(window_->StatusText().text().toStdString(),
                      std::string(NotificationClickTest::Message) + " Öffne die Ansicht Updates.");
        }
        TearDown();
    }
}

TEST_F(NotificationClickTestWindow, AClickOpensUpdatesAndTheWindowsStateIsWrittenAfterwards) {
    OpenWindow({"--vm-notification-test"});
    window_->hide();
    window_->ShowUpdateNotification(std::string(NotificationClickTest::Message));
    std::thread server(
        [&] { notifications_->Tell(notifications_->LastId(), INotificationServer::Outcome::Activated); });
    server.join();
    ASSERT_TRUE(PumpUntil([&] { return window_->CurrentPage() == "Updates"; }));
    EXPECT_FALSE(fs::exists(Click())) << "written only once the window settled";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Click()); }));
    EXPECT_EQ(VkzTest::ReadFile(Click()), "Page=Updates; Visible=True; WindowState=Normal");
}

TEST_F(NotificationClickTestWindow, AnOrdinaryStartWritesNoLine) {
    OpenWindow();
    window_->ShowUpdateNotification("1 erlaubte Updates verfügbar.");
    EXPECT_FALSE(fs::exists(Ready()));
}

} // namespace
#endif
