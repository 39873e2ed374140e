#pragma once
// The sources of a .NET tool manager: the enabled sources of the user's NuGet configuration as
// dotnet lists them, with the package source mapping and the feed credentials of the
// configuration files dotnet names. The snapshot is kept while current; a load that cannot read
// the sources falls back to the gallery alone.

#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"
#include "Lumapak/PackageEngine/NuGet/DotNetNuGetConfiguration.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::DotNet {

class DotNet;

class DotNetSourceHelper final : public Managers::BaseSourceHelper {
public:
    static constexpr std::chrono::seconds MaxAge{600};
    static constexpr std::chrono::seconds RecheckInterval{5};

    explicit DotNetSourceHelper(DotNet& manager);

    // The current snapshot, loaded anew (under the helper's lock) when there is none or it is not
    // current. Never raises.
    std::shared_ptr<NuGet::DotNetNuGetConfiguration> GetConfiguration();
    // A new snapshot read through dotnet; the fallback when the sources cannot be read. Publishes
    // the credentials of a snapshot whose configuration files were listed. Never raises.
    std::shared_ptr<NuGet::DotNetNuGetConfiguration> LoadConfiguration();
    // The enabled sources of `dotnet nuget list source --format Detailed`; none when a numbered
    // line is no proper source header.
    static std::optional<std::vector<NuGet::NuGetConfiguredSource>> ParseSources(const std::vector<std::string>& lines);
    // The gallery's address gives the default source object (once); every other source a new one.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> ToManagerSources(
        const std::vector<NuGet::NuGetConfiguredSource>& configured);
    // The default source alone, no mapping, no files, never current, publishing nothing.
    std::shared_ptr<NuGet::DotNetNuGetConfiguration> Fallback();

protected:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;

private:
    struct NuGetRun {
        std::vector<std::string> Lines;
        std::int32_t ExitCode = 0;
    };
    NuGetRun RunNuGet(const std::vector<std::string>& arguments);

    DotNet& dotnet_;
    std::mutex lock_;
    std::shared_ptr<NuGet::DotNetNuGetConfiguration> configuration_;
};

} // namespace Lumapak::PackageEngine::DotNet
