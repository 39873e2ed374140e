/*
 * Drives a main window over a test workspace through start, tray, scan, close and quit, and judges
 * it by outward effects: socket files, the tray icon, label texts, log lines and recorded exit
 * codes. A case opens the window, may then change the workspace state, the hooks or the tray host
 * flag, and starts it. The start finishes through queued work, so cases pump the event loop until
 * a condition holds instead of reading results at once. The detection double is shared between
 * fixture and window, which lets a case make the start fail or note what had happened by the time
 * the window asked.
 */
#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"
#include "VKZ/UpdateManager/Desktop/SingleInstanceRedirector.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/LocalSocket.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace Runtime = Lumapak::Core::Runtime;
using VKZ::UpdateManager::MainWindow;
using VkzDesktopTest::WindowFixture;

// Records what the window saw when it asked, and fails when told to.
class RecordingDetection final : public VKZ::UpdateManager::Core::IElevationDetection {
public:
    // Has no default, and calling an empty std::function throws, so Start fills it before the
    // window gets the double.
    std::function<void()> onDetect;
    bool fail = false;
    // The callback runs inside the call, before a task is returned, so what it notes describes the
    // window at the moment it asked.
    Runtime::Task<void> DetectElevationAsync() override {
        onDetect();
        if (fail) {
            // The message carries the text that the failed-start case registers as a secret, so
            // redaction can be seen in the status line.
            return Runtime::Run([] { throw Lumapak::Core::IoError("gsudo-Prüfung mit Token tok-9f3 fehlgeschlagen"); });
        }
        return Runtime::CompletedTask();
    }
};

// Asks only whether the path exists and opens no connection. The error_code overload turns a
// failing query into false, so a pump can simply ask again.
bool SocketExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(Lumapak::Platform::LocalSocketPath(name), error);
}

class WindowLifecycle : public WindowFixture {
protected:
    // The order matters: OpenWindow creates the window, and the double must be in place before
    // StartAsync asks it. The window is shown first, so the --tray case proves that it ends up
    // hidden in spite of show().
    void Start(std::vector<std::string> arguments = {}) {
        OpenWindow(std::move(arguments));
        detection_->onDetect = [this] {
            detectedBeforeInitialisation_ = !window_->IsInitialised();
            listenerBeforeDetection_ = SocketExists(VKZ::UpdateManager::SingleInstanceRedirector::SocketName());
        };
        window_->SetElevationDetection(detection_);
        window_->show();
        window_->StartAsync();
    }
    // Calls StartAsync again on each pump to ask about the start already running, which relies on
    // a repeated call starting nothing new. True means finished, not successful: the failed-start
    // case passes here too. A scan that has not begun yet is not waited for.
    bool Started() {
        return PumpUntil([&] { return window_->StartAsync().IsCompleted() && !workspace_->IsScanning(); });
    }
    // The name is derived from the test folder, so a case looks for the pipe of its own workspace.
    std::string PipeName() const { return VKZ::UpdateManager::Core::CliPipe::Name(folder_.Path()); }
    // Dereferences the tray icon, so callers check it for null first. Texts come in menu order,
    // and a separator would show up as an empty entry.
    std::vector<std::string> MenuTexts() const {
        std::vector<std::string> texts;
        for (const QAction* action : window_->TrayIcon()->contextMenu()->actions()) {
            texts.push_back(action->text().toStdString());
        }
        return texts;
    }

    std::shared_ptr<RecordingDetection> detection_ = std::make_shared<RecordingDetection>();
    bool detectedBeforeInitialisation_ = false;
    bool listenerBeforeDetection_ = false;
};

TEST_F(WindowLifecycle, StartsListenerDetectionWorkspaceTrayPipeAndScanInOrder) {
    Start();
    ASSERT_TRUE(Started());
    EXPECT_TRUE(detectedBeforeInitialisation_);
    // The socket may appear only after the detection has asked, so a false flag is followed by
    // pumping for the file.
    EXPECT_TRUE(PumpUntil([&] {
        return listenerBeforeDetection_ || SocketExists(VKZ::UpdateManager::SingleInstanceRedirector::SocketName());
    }));
    EXPECT_TRUE(window_->IsInitialised());
    EXPECT_TRUE(PumpUntil([&] { return SocketExists(PipeName()); })) << "the command pipe serves";
    ASSERT_NE(window_->TrayIcon(), nullptr);
    // The start-up scan may have told its count already.
    const auto tooltip = window_->TrayIcon()->toolTip();
    // The fixture's constructor table is empty, so a scan finds nothing and the only count that
    // can appear here is 0.
    EXPECT_TRUE(tooltip == "VKZ Update Manager" || tooltip == "VKZ Update Manager · 0 erlaubte Updates")
        << tooltip.toStdString();
    EXPECT_EQ(MenuTexts(), (std::vector<std::string>{"VKZ Update Manager öffnen", "Jetzt prüfen", "Beenden"}));
    EXPECT_TRUE(window_->isVisible());
    // The start-up scan may still be starting when the sequence ends.
    EXPECT_TRUE(PumpUntil([&] { return workspace_->State()->Snapshot().LastCheck.has_value(); }))
        << "the start-up scan ran";
    EXPECT_TRUE(PumpUntil([&] { return window_->StatusText().text().startsWith(QStringLiteral("Letzte Prüfung: ")); }))
        << window_->StatusText().text().toStdString();
    EXPECT_TRUE(window_->StartAsync().IsCompleted()) << "a second start does nothing";
}

TEST_F(WindowLifecycle, WithoutCheckOnStartupNoScanRunsAndTheBadgeStaysZero) {
    OpenWindow();
    {
        // The workspace exists only after OpenWindow, and the block ends the lock before
        // StartAsync runs, so the start finds the state free and already changed.
        const auto state = workspace_->State()->Lock();
        state->CheckOnStartup = false;
    }
    window_->StartAsync();
    ASSERT_TRUE(PumpUntil([&] { return window_->StartAsync().IsCompleted(); }));
    EXPECT_FALSE(workspace_->State()->Snapshot().LastCheck.has_value());
    EXPECT_EQ(window_->BadgeText().text(), "0");
    EXPECT_EQ(window_->StatusText().text(), "Letzte Prüfung: noch keine   ·   0 fehlgeschlagene Prüfungen");
}

TEST_F(WindowLifecycle, TheScheduleLoopTicksTheWorkspaceOnTheTestClock) {
    OpenWindow();
    {
        const auto state = workspace_->State()->Lock();
        // With the start-up scan on, LastCheck would be set before the clock moves and would say
        // nothing about the schedule.
        state->CheckOnStartup = false;
        state->CheckIntervalMinutes = 15;
    }
    window_->StartAsync();
    ASSERT_TRUE(PumpUntil([&] { return window_->StartAsync().IsCompleted(); }));
    window_->ScheduleLoopAsync(); // started by the sequence already; a second call adds no loop
    clock_.Advance(std::chrono::minutes(14));
    // The condition is never true, so this pumps for the whole 200 ms and gives a tick that fires
    // too early time to show; the result is of no interest.
    PumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(workspace_->State()->Snapshot().LastCheck.has_value()) << "the interval has not passed";
    // 14 + 1 = 15 minutes on the test clock, exactly the interval set above, so reaching the limit
    // is enough and it need not be exceeded.
    clock_.Advance(std::chrono::minutes(1));
    EXPECT_TRUE(PumpUntil([&] { return workspace_->State()->Snapshot().LastCheck.has_value(); }))
        << "the tick at 15 minutes scanned";
}

TEST_F(WindowLifecycle, TheCardChecksStartAfterTheStartGsudoFirst) {
    std::vector<std::string> calls;
    OpenWindow();
    // Both hooks go in between opening and starting, which is why this case does not use Start().
    // Each notes its name before returning its task, so the list shows the order in which the
    // checks began.
    window_->SetGsudoCheck([&] {
        calls.push_back("gsudo");
        return Runtime::Run([] { throw Lumapak::Core::IoError("gsudo-Quelle weg"); });
    });
    window_->SetSelfUpdateCheck([&] {
        calls.push_back("self-update");
        return Runtime::CompletedTask();
    });
    window_->StartAsync();
    // The first check fails, so reaching two calls also shows that its failure does not hold back
    // the second.
    ASSERT_TRUE(PumpUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"gsudo", "self-update"}));
    EXPECT_TRUE(PumpUntil([&] { return Logged("gsudo-Quelle weg"); })) << "a failed check is never unobserved";
}

TEST_F(WindowLifecycle, AFailedStartIsShownRedactedAndTheWindowStaysUsable) {
    // Registered before the start, because the message is redacted only if the secret is known
    // when the error is shown.
    Lumapak::Core::Logging::SecretRedaction::Register("tok-9f3");
    detection_->fail = true;
    Start();
    ASSERT_TRUE(Started());
    EXPECT_EQ(window_->StatusText().text(), "gsudo-Prüfung mit Token <vertraulich> fehlgeschlagen");
    EXPECT_TRUE(Logged("gsudo-Prüfung mit Token"));
    EXPECT_FALSE(window_->IsInitialised());
    EXPECT_FALSE(SocketExists(PipeName())) << "no command pipe over an uninitialised workspace";
    window_->Navigate("Verlauf");
    EXPECT_EQ(window_->TitleText().text(), "Verlauf");
    // Quitting after a failed start still ends with code 0.
    window_->Quit();
    EXPECT_TRUE(PumpUntil([&] { return shutdowns_ == std::vector<int>{0}; }));
}

TEST_F(WindowLifecycle, WithTrayStartsHiddenInTheTray) {
    Start({"--tray"});
    ASSERT_TRUE(Started());
    ASSERT_NE(window_->TrayIcon(), nullptr);
    EXPECT_FALSE(window_->isVisible());
    window_->ActivateFromArguments({});
    EXPECT_TRUE(window_->isVisible()) << "a forwarded start brings it back";
    EXPECT_EQ(window_->CurrentPage(), "Übersicht");
}

TEST_F(WindowLifecycle, EachScanSetsTheTooltipAndAnnouncesOnlyAllowedUpdates) {
    Start();
    ASSERT_TRUE(Started());
    // Drops whatever the start announced, so that shown[0] below is the notification for the count
    // of 3.
    notifications_->shown.clear();
    workspace_->RaiseUpdatesFound(0);
    ASSERT_TRUE(
        PumpUntil([&] { return window_->TrayIcon()->toolTip().endsWith(QStringLiteral("0 erlaubte Updates")); }));
    EXPECT_EQ(window_->TrayIcon()->toolTip(), "VKZ Update Manager · 0 erlaubte Updates");
    EXPECT_TRUE(notifications_->shown.empty());
    workspace_->RaiseUpdatesFound(3);
    ASSERT_TRUE(PumpUntil([&] { return !notifications_->shown.empty(); }));
    EXPECT_EQ(notifications_->shown[0].Body, "3 erlaubte Updates verfügbar.");
    // Read without another pump: the tooltip must already carry the count when the notification
    // arrives.
    EXPECT_EQ(window_->TrayIcon()->toolTip(), "VKZ Update Manager · 3 erlaubte Updates");
}

TEST_F(WindowLifecycle, ClosingHidesToTheTrayOnlyWhenAskedAndATrayExists) {
    Start();
    ASSERT_TRUE(Started());
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->IsQuitting()) << "MinimizeToTray keeps it in the tray";
    {
        const auto state = workspace_->State()->Lock();
        // The tray and its host are still there, so the flag alone turns the second close from
        // hiding into quitting.
        state->MinimizeToTray = false;
    }
    window_->show();
    window_->close();
    EXPECT_TRUE(window_->IsQuitting());
    EXPECT_TRUE(PumpUntil([&] { return shutdowns_ == std::vector<int>{0}; }));
}

TEST_F(WindowLifecycle, WithoutATrayHostTheWindowIsNeverHidden) {
    trayHost_ = false;
    Start({"--tray"});
    ASSERT_TRUE(Started());
    EXPECT_TRUE(window_->isVisible()) << "--tray keeps a window without a tray visible";
    // Makes sure the setting still asks for hiding, so the quit below can only come from the
    // missing host.
    ASSERT_TRUE(workspace_->State()->Snapshot().MinimizeToTray);
    window_->close();
    EXPECT_TRUE(window_->IsQuitting()) << "closing it ends the program";
}

// An autostart that comes up before the desktop's panel: the icon is there for the panel to show,
// and once the panel runs, closing hides the window to it.
TEST_F(WindowLifecycle, ATrayHostThatComesUpLaterShowsTheIconAndTakesTheWindow) {
    trayHost_ = false;
    Start({"--tray"});
    ASSERT_TRUE(Started());
    ASSERT_NE(window_->TrayIcon(), nullptr) << "made without a host";
    EXPECT_TRUE(window_->isVisible());
    // The window gets a callback that reads this flag, not its value, so a close after the change
    // sees the new host without a restart.
    trayHost_ = true;
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->IsQuitting()) << "hidden to the tray";
    window_->ActivateFromArguments({});
    EXPECT_TRUE(window_->isVisible());
}

// The host flag is true here but StartAsync has not run, so there is no icon to hide behind and
// closing has to quit.
TEST_F(WindowLifecycle, ClosingBeforeTheTrayExistsQuits) {
    OpenWindow();
    window_->show();
    window_->close();
    EXPECT_TRUE(window_->IsQuitting());
}

TEST_F(WindowLifecycle, QuitRunsOnceAndInOrder) {
    Start();
    ASSERT_TRUE(Started());
    ASSERT_TRUE(PumpUntil([&] { return SocketExists(PipeName()); }));
    window_->ShowUpdateNotification("1 erlaubte Updates verfügbar.");
    // Taken before quitting, so it is a token handed out to running work that has to see the
    // cancellation.
    const auto token = window_->ShutdownToken();
    window_->Quit();
    // The repeated call must add nothing: one closed notification and a single 0 in the shutdown
    // list are expected below.
    window_->Quit();
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_EQ(window_->TrayIcon(), nullptr);
    EXPECT_EQ(notifications_->closed.size(), 1u) << "the updates notification is taken away";
    EXPECT_TRUE(PumpUntil([&] { return !shutdowns_.empty(); }));
    // Checked without pumping once the shutdown is recorded, so the pipe must be gone by the time
    // the UI's end is reported.
    EXPECT_FALSE(SocketExists(PipeName())) << "the command server has ended before the UI";
    const int renders = window_->RenderCount();
    window_->Render();
    EXPECT_EQ(window_->RenderCount(), renders) << "nothing renders while quitting";
    // One more pass over the queue gives a second shutdown the chance to arrive before the list is
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(shutdowns_, std::vector<int>{0});
}

} // namespace
