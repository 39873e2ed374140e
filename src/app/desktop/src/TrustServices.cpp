// The cards' interfaces over the trust services themselves.

#include "VKZ/UpdateManager/Desktop/TrustServices.h"

#include "Lumapak/Platform/Process.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <utility>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

// Holds no state and passes each call to the static functions of the trust services, so instances
// are interchangeable. The window sees only the interface, which lets another implementation take
// its place.
class TrustedElevation final : public MainWindow::ElevationServices {
public:
    std::string ElevationStatus() override { return Trust::WindowsIntegration::ElevationStatus(); }
    std::string CurrentGsudoVersion() override { return Trust::GsudoUpdates::CurrentVersion(); }
    Runtime::Task<std::optional<Trust::GsudoUpdateOffer>> CheckGsudoAsync(std::string currentVersion,
                                                                          Runtime::CancellationToken token) override {
        return Trust::GsudoUpdates::CheckForVersionAsync(std::move(currentVersion), std::move(token));
    }
};

// Adapts one update client, owned by value, to the window's interface. The methods add no checks
// of their own: results, tasks and errors are those of the wrapped client.
class TrustedClient final : public MainWindow::SelfUpdateClient {
public:
    // Takes the client by value and moves it in, so the adapter is its owner from then on.
    explicit TrustedClient(Trust::VkzServiceUpdates client) : client_(std::move(client)) {}

    bool CanInstallUpdates() override { return client_.CanInstallUpdates(); }
    bool CanInstallMsi() override { return client_.CanInstallMsi(); }
    Runtime::Task<std::optional<Trust::ServiceRelease>> CheckAsync(std::string currentVersion,
                                                                   Runtime::CancellationToken token) override {
        return client_.CheckAsync(std::move(currentVersion), std::move(token));
    }
    Runtime::Task<std::filesystem::path> DownloadAsync(Trust::ServiceRelease release,
                                                       Runtime::CancellationToken token) override {
        return client_.DownloadAsync(std::move(release), std::move(token));
    }
    Runtime::Task<std::shared_ptr<Lumapak::Platform::Process>> LaunchAsync(Trust::ServiceRelease release,
                                                                           std::filesystem::path installer,
                                                                           std::string currentVersion,
                                                                           Runtime::CancellationToken token) override {
        // The parameters are this call's own copies, so they are moved on instead of being copied
        // again. They must not be used after this line.
        return client_.LaunchAsync(std::move(release), std::move(installer), std::move(currentVersion),
                                   std::move(token));
    }

private:
    Trust::VkzServiceUpdates client_;
};

// The factory the window uses to get an update client for a data directory.
class TrustedSelfUpdates final : public MainWindow::SelfUpdateServices {
public:
    std::shared_ptr<MainWindow::SelfUpdateClient> CreateClient(const std::filesystem::path& dataDirectory) override {
        // Builds a new client on each call, so two calls do not share one, even for the same
        // directory.
        return std::make_shared<TrustedClient>(Trust::VkzServiceUpdates::CreateProduction(dataDirectory, true));
    }
    bool NotificationsReady() override { return Trust::WindowsIntegration::NotificationIdentityReady(); }
};

} // namespace

// Makes a new object on each call. The class itself stays in the unnamed namespace, so other
// source files reach it only through this function.
std::shared_ptr<MainWindow::ElevationServices> MainWindow::ElevationServices::Trusted() {
    return std::make_shared<TrustedElevation>();
}

// Follows the same pattern as the elevation services: the caller gets shared ownership of a new,
// stateless factory.
std::shared_ptr<MainWindow::SelfUpdateServices> MainWindow::SelfUpdateServices::Trusted() {
    return std::make_shared<TrustedSelfUpdates>();
}

} // namespace VKZ::UpdateManager
