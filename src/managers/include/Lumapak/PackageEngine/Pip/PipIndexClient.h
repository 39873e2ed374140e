#pragma once
// What the pip manager asks of the PyPI index client: the project-name index for the search, the
// newest version of a project, and the index route of the update listing. The client is
// process-wide and shared by every Pip instance; until one is installed, NoPipIndexClient answers
// (the search and the index route fail with InvalidOperationError, the index route is not offered).

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Logging {
class NativeTaskLogger;
}

namespace Lumapak::PackageEngine::Pip {

class Pip;

class IPipIndexClient {
public:
    virtual ~IPipIndexClient() = default;

    // The index's root address, the "pip" source's address; ends with a slash.
    virtual std::string RootAddress() const = 0;
    // The JSON API base (a project's document is this + name + "/json") and the User-Agent of
    // requests to it; by default the public service's and the engine's.
    virtual std::string JsonApiAddress() const;
    virtual std::string UserAgent() const;
    // Whether the index route can serve update listings at all.
    virtual bool OffersIndexRoute() const = 0;
    // Whether the index cache file exists and was written less than 24 hours ago.
    virtual bool IsIndexFileFresh() = 0;
    // The project names of the index, from memory, the cache file or the index itself; what the
    // loading has to say goes to the caller's task log (its failures as error lines).
    virtual std::shared_ptr<const std::vector<std::string>> GetOrRefreshIndex(Logging::NativeTaskLogger& log) = 0;
    // At most 20 names of the index matching the query, best first.
    virtual std::vector<std::string> SelectSearchMatches(const std::vector<std::string>& index,
                                                         std::string_view query) = 0;
    // The newest version of a project; none when the lookup fails.
    virtual Core::Runtime::Task<std::optional<std::string>> FetchLatestVersionAsync(std::string projectName) = 0;
    // The update rows of the manager's installed packages for an interpreter of that version.
    virtual Interfaces::PackageList GetAvailableUpdatesFromIndex(Pip& manager,
                                                                 const Core::Versions::PythonVersion& interpreter) = 0;
};

// The stand-in while no client is installed.
class NoPipIndexClient final : public IPipIndexClient {
public:
    // "https://pypi.org/".
    std::string RootAddress() const override;
    // False.
    bool OffersIndexRoute() const override { return false; }
    // False.
    bool IsIndexFileFresh() override { return false; }
    // The rest raise InvalidOperationError "The PyPI index client is not available.".
    std::shared_ptr<const std::vector<std::string>> GetOrRefreshIndex(Logging::NativeTaskLogger& log) override;
    std::vector<std::string> SelectSearchMatches(const std::vector<std::string>& index,
                                                 std::string_view query) override;
    Core::Runtime::Task<std::optional<std::string>> FetchLatestVersionAsync(std::string projectName) override;
    Interfaces::PackageList GetAvailableUpdatesFromIndex(Pip& manager,
                                                         const Core::Versions::PythonVersion& interpreter) override;
};

class PipIndexClient {
public:
    // The installed client (a test's override first), else the process's NoPipIndexClient.
    static IPipIndexClient& Current();
    // Installs the process's client for the rest of the run; null puts the stand-in back.
    static void Install(std::shared_ptr<IPipIndexClient> client);

    PipIndexClient() = delete;
};

// Points PipIndexClient::Current() at a test's client for the scope's lifetime.
class ScopedPipIndexClientOverride : public Core::Runtime::ScopedOverride<IPipIndexClient> {
public:
    explicit ScopedPipIndexClientOverride(IPipIndexClient& client);
};

} // namespace Lumapak::PackageEngine::Pip
