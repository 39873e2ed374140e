#pragma once
// The window items of the elevation and self-update cards, kept beside the cards.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/TrustServices.h"
#include "VKZ/UpdateManager/Trust/GsudoRecords.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <memory>
#include <optional>
#include <string>

namespace VKZ::UpdateManager {

struct MainWindow::ElevationCardState {
    std::shared_ptr<ElevationServices> services;
    std::optional<Trust::GsudoUpdateOffer> offer;
    std::string status = "gsudo wird beim Programmstart auf neue stabile Versionen geprüft.";
    bool checking = false;
    bool installing = false;
};

struct MainWindow::SelfUpdateCardState {
    std::shared_ptr<SelfUpdateServices> services;
    // Made on the first check.
    std::shared_ptr<SelfUpdateClient> client;
    std::optional<Trust::ServiceRelease> release;
    std::string status = "VKZ-Updateprüfung bereit.";
    // Shared by the check and the install flow.
    bool busy = false;
};

} // namespace VKZ::UpdateManager
