#pragma once
// The window item of the self-update card, kept beside the card.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/TrustServices.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <memory>
#include <optional>
#include <string>

namespace VKZ::UpdateManager {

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
