#pragma once
// The elevation card's object: how elevation is set up, the gsudo check and the confirmed install
// of an offered release, with the state they share. The window makes it on first use and keeps it;
// MainWindow's card calls reach it. UI thread only.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/TrustServices.h"
#include "VKZ/UpdateManager/Trust/GsudoRecords.h"

#include <memory>
#include <optional>
#include <string>

namespace VKZ::UpdateManager {

class GsudoCard {
public:
    explicit GsudoCard(MainWindow& window);
    GsudoCard(const GsudoCard&) = delete;
    GsudoCard& operator=(const GsudoCard&) = delete;

    // The card's widget as the state stands (MainWindow::ElevationCard).
    QWidget* Build();
    // MainWindow::CheckGsudoAsync.
    Lumapak::Core::Runtime::Task<void> CheckAsync();
    const std::optional<Trust::GsudoUpdateOffer>& Offer() const { return offer_; }
    const std::string& Status() const { return status_; }
    void SetServices(std::shared_ptr<MainWindow::ElevationServices> services) { services_ = std::move(services); }

private:
    // The install button's flow: the confirmation, then the workspace's verified install.
    Lumapak::Core::Runtime::Task<void> InstallAsync();

    MainWindow& window_;
    std::shared_ptr<MainWindow::ElevationServices> services_;
    std::optional<Trust::GsudoUpdateOffer> offer_;
    std::string status_ = "gsudo wird beim Programmstart auf neue stabile Versionen geprüft.";
    bool checking_ = false;
    bool installing_ = false;
};

} // namespace VKZ::UpdateManager
