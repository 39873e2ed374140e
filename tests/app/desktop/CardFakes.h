/*
 * A check or download records its arguments, puts a new Pending into the fake's field and returns
 * that Pending's task; the test then completes the source through the field. The field is null
 * before the first call and afterwards holds the latest one, so a test reads it only once the call
 * has happened. LaunchAsync is the exception and returns a finished task. The two functions at the
 * end build offers to answer with.
 */
#pragma once
// Fakes of the trust services the elevation and self-update cards ask: each check, download and
// launch waits until the test answers it, and every call is recorded.

#include "VKZ/UpdateManager/Desktop/TrustServices.h"

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Process.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VkzDesktopTest {

namespace Trust = VKZ::UpdateManager::Trust;
using VKZ::UpdateManager::MainWindow;

// One pending answer of a fake: the test resolves it.
template <class T> struct Pending {
    // Completing this ends the task the caller holds, with a value, an empty optional for "nothing
    // found" where T is one, or an error.
    Lumapak::Core::Runtime::TaskCompletionSource<T> source;
    // The caller's token, kept so a test can see whether the call was cancelled. The fake does not
    // react to it: a cancelled call stays open until the test completes the source.
    Lumapak::Core::Runtime::CancellationToken token;
};

class FakeElevation final : public MainWindow::ElevationServices {
public:
    // The text names the same version as current, but the two are independent, so a test that
    // changes one must change the other to keep them matching.
    std::string status = "Mitgelieferter gsudo-Helper 2.6.1 geprüft. UAC wird nur für die konkrete Administratoraktion "
                         "angefordert.";
    std::string current = "2.6.1";
    // The versions each check was asked with, and the answer of the last.
    std::vector<std::string> asked;
    // Shared, so a test that keeps its own copy can still answer an earlier check after a later
    // one has replaced this field.
    std::shared_ptr<Pending<std::optional<Trust::GsudoUpdateOffer>>> check;

    std::string ElevationStatus() override { return status; }
    std::string CurrentGsudoVersion() override { return current; }
    Lumapak::Core::Runtime::Task<std::optional<Trust::GsudoUpdateOffer>> CheckGsudoAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token) override {
        asked.push_back(std::move(currentVersion));
        check = std::make_shared<Pending<std::optional<Trust::GsudoUpdateOffer>>>();
        check->token = std::move(token);
        return check->source.GetTask();
    }
};

// The two flags are read on each call, so a test can change them while a window is open; both
// start as false.
class FakeSelfUpdateClient final : public MainWindow::SelfUpdateClient {
public:
    bool canInstallUpdates = false;
    bool canInstallMsi = false;
    // Called as each check starts, before it waits for its answer.
    std::function<void()> onCheck;
    std::vector<std::string> checkedWith;
    std::shared_ptr<Pending<std::optional<Trust::ServiceRelease>>> check;
    std::vector<Trust::ServiceRelease> downloads;
    std::shared_ptr<Pending<std::filesystem::path>> download;
    // Keeps the three arguments of one launch together, so a test can check that the installer
    // belongs to the release it was downloaded for.
    struct Launch {
        Trust::ServiceRelease release;
        std::filesystem::path installer;
        std::string currentVersion;
    };
    std::vector<Launch> launches;

    bool CanInstallUpdates() override { return canInstallUpdates; }
    bool CanInstallMsi() override { return canInstallMsi; }
    Lumapak::Core::Runtime::Task<std::optional<Trust::ServiceRelease>> CheckAsync(
        std::string currentVersion, Lumapak::Core::Runtime::CancellationToken token) override {
        checkedWith.push_back(std::move(currentVersion));
        // Runs after the version is recorded but before the new Pending exists, so inside the
        // callback check is still the previous one, or null on the first call.
        if (onCheck) {
            onCheck();
        }
        check = std::make_shared<Pending<std::optional<Trust::ServiceRelease>>>();
        check->token = std::move(token);
        return check->source.GetTask();
    }
    Lumapak::Core::Runtime::Task<std::filesystem::path> DownloadAsync(
        Trust::ServiceRelease release, Lumapak::Core::Runtime::CancellationToken token) override {
        downloads.push_back(std::move(release));
        download = std::make_shared<Pending<std::filesystem::path>>();
        download->token = std::move(token);
        return download->source.GetTask();
    }
    // Answers at once (on the workspace's thread): no process object.
    Lumapak::Core::Runtime::Task<std::shared_ptr<Lumapak::Platform::Process>> LaunchAsync(
        Trust::ServiceRelease release, std::filesystem::path installer, std::string currentVersion,
        Lumapak::Core::Runtime::CancellationToken) override {
        // The launch is recorded before the finished task is returned, so whoever sees the result
        // also finds the entry.
        launches.push_back({std::move(release), std::move(installer), std::move(currentVersion)});
        return Lumapak::Core::Runtime::FromResult(std::shared_ptr<Lumapak::Platform::Process>());
    }
};

class FakeSelfUpdates final : public MainWindow::SelfUpdateServices {
public:
    // Every CreateClient call hands out this same client, so a test can set its flags before the
    // window asks and still reach it afterwards.
    std::shared_ptr<FakeSelfUpdateClient> client = std::make_shared<FakeSelfUpdateClient>();
    std::vector<std::filesystem::path> created;
    bool notificationsReady = true;

    std::shared_ptr<MainWindow::SelfUpdateClient> CreateClient(const std::filesystem::path& dataDirectory) override {
        // One entry per call, so the size tells how often a client was requested.
        created.push_back(dataDirectory);
        return client;
    }
    bool NotificationsReady() override { return notificationsReady; }
};

// The version goes into both the field and the address, so it is copied and not moved: "2.7.0"
// gives a path with /v2.7.0/.
inline Trust::GsudoUpdateOffer GsudoOffer(std::string version = "2.7.0") {
    return {version, "https://downloads.example/gsudo/v" + version + "/gsudo.portable.zip", std::string(64, 'a'), 4096};
}

inline Trust::ServiceRelease Release(std::string id, std::string version = "1.1.0") {
    Trust::ServiceRelease release;
    release.ReleaseId = std::move(id);
    release.Version = std::move(version);
    // Reads the version back from the release because the parameter was moved from above; Version
    // must therefore be set first. "1.1.0" gives vkz-1.1.0.exe.
    release.Url = "https://downloads.vkz-services.example/vkz-" + *release.Version + ".exe";
    release.Size = 1024;
    release.Sha256 = std::string(64, 'b');
    release.Notes = "Schnellere Prüfung.";
    release.ArtifactKind = "exe";
    return release;
}

} // namespace VkzDesktopTest
