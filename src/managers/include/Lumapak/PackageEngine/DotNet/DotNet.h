#pragma once
// The manager of .NET tools: the user's global tools, or the local tools of one project's tool
// manifest ("dotnet-tools.json"). Search, updates and details come from the NuGet feeds of the
// user's NuGet configuration through the NuGet-feed base; the installed tools and the operations
// come from `dotnet tool`. Every dotnet run has a time budget after which its process tree is
// killed.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/PackageEngine/Packages/OverridenInstallationOptions.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::DotNet {

class DotNet final : public NuGet::BaseNuGet {
public:
    static constexpr std::string_view DefaultGalleryName = "nuget.org";
    static constexpr std::string_view DefaultGalleryIndex = "https://api.nuget.org/v3/index.json";
    // The budget of every dotnet run that is not a listing (the help and version probes, the NuGet
    // source and configuration listings).
    static constexpr std::chrono::seconds DefaultToolTimeout{60};
    static constexpr std::string_view ManifestFileName = "dotnet-tools.json";

    struct Options {
        // The public gallery: the default source's name and the address of its v3 service index.
        std::string GalleryName = std::string(DefaultGalleryName);
        std::string GalleryIndex = std::string(DefaultGalleryIndex);
        std::chrono::nanoseconds ToolTimeout = DefaultToolTimeout;
    };

    // The global instance without a project folder; a manifest instance with one, its manifest
    // defaulting to "<project>/.config/dotnet-tools.json". Raises InvalidDataError when the
    // manifest's file name is not exactly "dotnet-tools.json". Own it through std::shared_ptr.
    DotNet(std::optional<std::filesystem::path> projectDirectory, std::optional<std::filesystem::path> manifestPath,
           Options options);
    explicit DotNet(std::optional<std::filesystem::path> projectDirectory = std::nullopt,
                    std::optional<std::filesystem::path> manifestPath = std::nullopt)
        : DotNet(std::move(projectDirectory), std::move(manifestPath), Options{}) {}

    // Full paths; both none for the global instance, both set for a manifest instance.
    const std::optional<std::string>& ProjectDirectory() const noexcept { return projectDirectory_; }
    const std::optional<std::string>& ManifestPath() const noexcept { return manifestPath_; }
    bool IsManifestInstance() const noexcept { return manifestPath_.has_value(); }

    // Manifest instance: scope "user" with the project and manifest paths; global: scope "machine".
    Packages::InstallationContext ExecutionContext() const override;
    // The scope listed tools carry: "user" for a manifest instance, "machine" for the global one.
    Packages::OverridenInstallationOptions ListedOverrides() const;
    std::optional<std::string> SearchPackageType() const override { return std::string("DotnetTool"); }
    // Every configured source, whatever the tools were listed with.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetUpdateSources(
        const std::shared_ptr<Interfaces::IManagerSource>& source) override;
    // The package source mapping of the current configuration.
    bool CanResolveFromSource(std::string_view id, const Interfaces::IManagerSource& source) override;

    // The first configured source when none is the gallery; else the default source.
    std::shared_ptr<Interfaces::IManagerSource> GetInstalledPackagesSource();
    // The rows after the dashed separator of `dotnet tool list --global`, columns split at runs of
    // blanks; rows without identifier or version left out.
    Interfaces::PackageList ParseInstalledPackages(const std::vector<std::string>& lines,
                                                   const std::shared_ptr<Interfaces::IManagerSource>& source);
    // The "data" entries of `dotnet tool list --local --format json` that belong to this manifest
    // (paths compared canonically). Raises InvalidDataError for text that is no JSON object with a
    // "data" array or an entry of this manifest without "packageId" or "version".
    Interfaces::PackageList ParseManifestListing(std::string_view json,
                                                 const std::shared_ptr<Interfaces::IManagerSource>& source);

    // The share of the feed credential table this instance publishes: one per instance, so
    // instances never take each other's credentials away.
    std::string CredentialOwner() const;

    // Runs dotnet with `items` after the chosen executable, in the listing's working folder,
    // under the tool budget, with `environment` added for the child; with a task type the run is
    // logged as such a task. Raises TimeoutError when the budget ran out (the process tree killed;
    // logged), and the start's errors.
    Core::Processes::ProcessRunResult RunTool(const std::filesystem::path& executable,
                                              std::optional<Logging::LoggableTaskType> type,
                                              const std::vector<std::string>& items,
                                              const std::map<std::string, std::string>& environment = {});
    // The project folder, or the user's profile folder for the global instance.
    std::filesystem::path WorkingFolder() const;

protected:
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                  std::string_view callArguments) override;
    Interfaces::PackageList GetInstalledPackagesOfTool() override;

private:
    // A process of `executable` as every dotnet run starts: in WorkingFolder(), no shell, no window,
    // output and errors redirected, output read as UTF-8.
    std::shared_ptr<Platform::Process> PrepareProcess(const std::filesystem::path& executable) const;
    Interfaces::PackagePtr MakeRow(const std::string& id, const std::string& version,
                                   const std::shared_ptr<Interfaces::IManagerSource>& source);

    Options options_;
    std::optional<std::string> projectDirectory_;
    std::optional<std::string> manifestPath_;
};

} // namespace Lumapak::PackageEngine::DotNet
