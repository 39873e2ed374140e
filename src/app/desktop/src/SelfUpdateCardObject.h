#pragma once
// The self-update card's object: the program's version, the last check of the maker's update
// service with its one notification per new release, and the confirmed download and start of an
// offered installer, with the state they share. The window makes it on first use and keeps it;
// MainWindow's self-update calls reach it. UI thread only.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/TrustServices.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <memory>
#include <optional>
#include <string>

namespace VKZ::UpdateManager {

class SelfUpdateCardObject {
public:
    explicit SelfUpdateCardObject(MainWindow& window);
    SelfUpdateCardObject(const SelfUpdateCardObject&) = delete;
    SelfUpdateCardObject& operator=(const SelfUpdateCardObject&) = delete;

    // The card's widget as the state stands (MainWindow::SelfUpdateCard).
    QWidget* Build();
    // MainWindow::CheckSelfUpdateAsync.
    Lumapak::Core::Runtime::Task<void> CheckAsync();
    const std::string& Status() const { return status_; }
    bool HasRelease() const { return release_.has_value(); }
    // Replaces the services; the client made from the earlier ones goes.
    void SetServices(std::shared_ptr<MainWindow::SelfUpdateServices> services);

private:
    void RenderIfPreferences();
    // The install button's flow: the confirmation, the verified download, then the workspace's
    // self-update start, which launches the installer and quits.
    Lumapak::Core::Runtime::Task<void> InstallAsync();

    MainWindow& window_;
    std::shared_ptr<MainWindow::SelfUpdateServices> services_;
    // Made on the first check.
    std::shared_ptr<MainWindow::SelfUpdateClient> client_;
    std::optional<Trust::ServiceRelease> release_;
    std::string status_ = "VKZ-Updateprüfung bereit.";
    // Shared by the check and the install flow.
    bool busy_ = false;
};

} // namespace VKZ::UpdateManager
