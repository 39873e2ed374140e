#pragma once
// What the elevation and self-update cards ask of the trust services, as three small interfaces the
// window holds: the program uses the trust services themselves (Trusted()), tests put fakes in their
// place. Calls come from the UI thread; the tasks may end on any thread.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Trust/GsudoRecords.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateRecords.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Lumapak::Platform {
class Process;
}

namespace VKZ::UpdateManager {

class MainWindow::ElevationServices {
public:
    virtual ~ElevationServices() = default;
    // The German status of the elevation helper as the last detection set it.
    virtual std::string ElevationStatus() = 0;
    // The file version of the gsudo helper in use, "2.6.1" when it has none.
    virtual std::string CurrentGsudoVersion() = 0;
    // An offer of a stable gsudo release newer than `currentVersion`, or none; fails on network or
    // format errors and honours the token.
    virtual Lumapak::Core::Runtime::Task<std::optional<Trust::GsudoUpdateOffer>> CheckGsudoAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token) = 0;

    // WindowsIntegration and GsudoUpdates.
    static std::shared_ptr<ElevationServices> Trusted();
};

// One client of the maker's update service.
class MainWindow::SelfUpdateClient {
public:
    virtual ~SelfUpdateClient() = default;
    // Whether this client may download and start an executable installer.
    virtual bool CanInstallUpdates() = 0;
    // Whether it points the user to the online MSI setup.
    virtual bool CanInstallMsi() = 0;
    // The verified offer of a release newer than `currentVersion`, or none; fails on any network,
    // signature or format error.
    virtual Lumapak::Core::Runtime::Task<std::optional<Trust::ServiceRelease>> CheckAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token) = 0;
    // The full path of the downloaded and verified installer.
    virtual Lumapak::Core::Runtime::Task<std::filesystem::path> DownloadAsync(
        Trust::ServiceRelease release, Lumapak::Core::Runtime::CancellationToken token) = 0;
    // Checks the file and the offer again and starts the installer; gives its process.
    virtual Lumapak::Core::Runtime::Task<std::shared_ptr<Lumapak::Platform::Process>> LaunchAsync(
        Trust::ServiceRelease release, std::filesystem::path installer, std::string currentVersion,
        Lumapak::Core::Runtime::CancellationToken token) = 0;
};

class MainWindow::SelfUpdateServices {
public:
    virtual ~SelfUpdateServices() = default;
    // The client with its state under `dataDirectory`, asking for MSI metadata.
    virtual std::shared_ptr<SelfUpdateClient> CreateClient(const std::filesystem::path& dataDirectory) = 0;
    // Whether the program's notification identity is ready, so a notification may be shown.
    virtual bool NotificationsReady() = 0;

    // VkzServiceUpdates' production client and WindowsIntegration.
    static std::shared_ptr<SelfUpdateServices> Trusted();
};

} // namespace VKZ::UpdateManager
