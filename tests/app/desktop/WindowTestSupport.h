#pragma once
// A main window over a test workspace on a fresh folder under the test clock, with no managers to
// detect, the notifications going to a fake server and the UI's end recorded instead of leaving
// the event loop.

#include "FakeNotificationServer.h"
#include "TestSupport.h"
#include "WorkspaceTestSupport.h"

#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include <QApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace VkzDesktopTest {

class WindowFixture : public WorkspaceTest::WorkspaceFixture {
protected:
    void OpenWindow(std::vector<std::string> arguments = {}) {
        workspace_ = Open();
        window_ = std::make_unique<VKZ::UpdateManager::MainWindow>(*workspace_, std::move(arguments));
        window_->SetShutdown([this](int code) { shutdowns_.push_back(code); });
        // Offscreen there is no tray host; the cases say whether the desktop has one.
        window_->SetTrayHostCheck([this] { return trayHost_; });
    }
    // A started window is shut down first, so nothing it started outlives the workspace.
    void TearDown() override {
        if (window_) {
            window_->Quit();
            PumpUntil([&] { return !shutdowns_.empty() && !workspace_->IsScanning(); });
        }
        window_.reset();
        QApplication::processEvents();
    }
    // Runs the UI thread's queued work until the condition holds (bounded).
    static bool PumpUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return VkzTest::WaitUntil(
            [&] {
                QApplication::processEvents();
                return condition();
            },
            limit);
    }
    static bool Logged(const std::string& text) {
        const auto logs = VkzTest::LogTexts();
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    VKZ::UpdateManager::Core::ManagerConstructorTable noManagers_{{}};
    VKZ::UpdateManager::Core::ScopedManagerConstructorTableOverride tableOverride_{noManagers_};
    ScopedFakeNotificationServer notifications_;
    WorkspaceTest::Packages packages_;
    std::unique_ptr<WorkspaceTest::TestWorkspace> workspace_;
    std::unique_ptr<VKZ::UpdateManager::MainWindow> window_;
    std::vector<int> shutdowns_;
    bool trayHost_ = true;
};

} // namespace VkzDesktopTest
