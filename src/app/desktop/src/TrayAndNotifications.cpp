// The tray icon with its menu and tooltip, and the update notification whose click opens "Updates".
// Apart from the frame, as they reach the desktop shell rather than the window's own widgets.
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "UiText.h"

#include "UiThread.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Environment.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#ifdef VKZ_TEST_MODES
#include "VKZ/UpdateManager/TestModes/NotificationClickTest.h"
#include "VKZ/UpdateManager/TestModes/TestModeGate.h"
#endif

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace VKZ::UpdateManager {

using Lumapak::Core::Logging::Logger;
using Ui::Text;

// Builds the tray icon once and subscribes to the workspace's found updates. Without the icon file
// neither happens, so no notification is raised from here.
void MainWindow::StartTray() {
    if (tray_ != nullptr || quitting_) {
        return;
    }
    const auto icon = VkzBrand::IconPath();
    // With the error code the test does not throw. A path that cannot be examined counts as
    // missing.
    std::error_code error;
    if (!std::filesystem::exists(icon, error)) {
        return;
    }
    auto* menu = new QMenu(this);
    connect(menu->addAction(Text("VKZ Update Manager öffnen")), &QAction::triggered, this, [this] { BringUp(); });
    connect(menu->addAction(Text("Jetzt prüfen")), &QAction::triggered, this,
            [this] { RunUiTask([this] { return workspace_.ScanAsync(shutdownToken_, false); }); });
    connect(menu->addAction(Text("Beenden")), &QAction::triggered, this, [this] { Quit(); });
    tray_ = new QSystemTrayIcon(QIcon(QString::fromStdString(icon.string())), this);
    tray_->setToolTip(QStringLiteral("VKZ Update Manager"));
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            BringUp();
        }
    });
    tray_->show();
    // The subscriber takes a guarded pointer and does no more than post, so the tray and the
    // notification are touched on the window's own thread.
    updatesFoundSubscription_ =
        workspace_.UpdatesFound().Subscribe([window = QPointer<MainWindow>(this)](std::int32_t count) {
            if (MainWindow* alive = window.data()) {
                // Queued to the window itself, so it never runs once the window is gone.
                Ui::Post(alive, [alive, count] {
                    // Asked again because time passes between the event and this queued call, and
                    // the tray may be gone by then.
                    if (alive->tray_ == nullptr) {
                        return;
                    }
                    alive->tray_->setToolTip(
                        QString::fromStdString("VKZ Update Manager · " + std::to_string(count) + " erlaubte Updates"));
                    // A count of zero only refreshes the tooltip.
                    if (count > 0) {
                        alive->ShowUpdateNotification(std::to_string(count) + " erlaubte Updates verfügbar.");
                    }
                });
            }
        });
}

// Chooses how a click finds its way back, shows the toast, and falls back to the status line when
// no toast could be shown.
void MainWindow::ShowUpdateNotification(const std::string& message) {
    // A click starts the program with the address only when the user's handler for it is this very
    // executable and the data is not portable; otherwise it comes back through the in-process callback.
    bool protocolReady = false;
    if (!Lumapak::Core::Data::AppPaths::ResolvedPortableDataDirectory()) {
        try {
            protocolReady =
                Trust::WindowsIntegration::HasOwnedProtocolHandler(Lumapak::Platform::ExecutablePath().string());
        } catch (const std::exception& error) {
            // A handler that cannot be read is no handler of ours; the toast still shows.
            Logger::Warn(error, "ShowUpdateNotification");
        }
    }
    const bool identityReady = Trust::WindowsIntegration::NotificationIdentityReady();
    std::function<void()> activated;
    // The callback is set only when the protocol handler is not ours, so one click is not answered
    // by both ways. It holds a guarded pointer because the toast may outlast the window.
    if (!protocolReady) {
        activated = [window = QPointer<MainWindow>(this)] {
            if (MainWindow* alive = window.data()) {
                Ui::Post(alive, [alive] { alive->OpenUpdates(); });
            }
        };
    }
    // Without a ready identity the toast is not attempted and the result is false, which leads to
    // the fallback below.
    const bool shown =
        identityReady && Win32ToastNotifier::Show("VKZ Update Manager", message, protocolReady ? UpdatesUrl : "updates",
                                                  std::string("updates"), std::move(activated));
    // The message still reaches the user in the window, and the flag marks the window as due for a
    // new render.
    if (!shown) {
        SetStatus(message + " Öffne die Ansicht Updates.");
        dirty_->store(true);
    }
#ifdef VKZ_TEST_MODES
    // Reports the outcome and the conditions behind it to the test folder, and only when the
    // program was started with the test's switch.
    if (const auto root = Lumapak::Platform::TestRoot();
        root && HasStartArgument(TestModes::TestModeGate::NotificationTestSwitch)) {
        TestModes::NotificationClickTest::WriteReady(
            *root, TestModes::NotificationClickTest::ReadyLine(
                       shown, Lumapak::Core::Data::AppPaths::ResolvedPortableDataDirectory().has_value(), protocolReady,
                       identityReady));
    }
#endif
}

// The page is set before the window is raised, and Render then draws it. Only a minimized window
// goes through showNormal, since that call would also take a maximized or full-screen window out
// of its state.
void MainWindow::OpenUpdates() {
    currentPage_ = "Updates";
    if (isMinimized()) {
        showNormal();
    }
    BringUp();
    Render();
#ifdef VKZ_TEST_MODES
    if (const auto root = Lumapak::Platform::TestRoot();
        root && HasStartArgument(TestModes::TestModeGate::NotificationTestSwitch)) {
        // The delay gives the window time to reach its final state before it is reported. With the
        // window as the timer's context, the report is dropped if the window is destroyed first.
        QTimer::singleShot(std::chrono::milliseconds(TestModes::NotificationClickTest::ClickReportDelay), this,
                           [this, root = *root] {
                               // The states are tested in this order because a window can carry
                               // several at once: one that is both full-screen and maximized is
                               // reported as full-screen.
                               const char* state = isFullScreen()  ? "FullScreen"
                                                   : isMaximized() ? "Maximized"
                                                   : isMinimized() ? "Minimized"
                                                                   : "Normal";
                               TestModes::NotificationClickTest::WriteClick(
                                   root, TestModes::NotificationClickTest::ClickLine(currentPage_, isVisible(), state));
                           });
    }
#endif
}

} // namespace VKZ::UpdateManager
