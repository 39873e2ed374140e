#pragma once
// The package manager for the Python packages of one interpreter, running pip as a module of it
// ("-m pip", an argument vector on Linux). An instance made with an interpreter path uses that
// file; one made without chooses an interpreter itself (PythonEnvironments.h), and when none may
// be chosen it warns once per instance about each unmanaged candidate. The search and the index
// route of the update listing go through the process-wide PyPI index client (PipIndexClient.h);
// the rest runs pip: "list" for the installed listing, "list --outdated" for updates when a custom
// index is configured, the version is unknown, DisablePipHttpUpdateCheck is on or the client
// offers no index route. Every pip run has the listing runner's time budget and tree kill.
// Own it through std::shared_ptr (std::make_shared), as the engine does.

#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Pip/PipOutput.h"
#include "Lumapak/PackageEngine/Pip/PipProxy.h"
#include "Lumapak/PackageEngine/Pip/PythonEnvironmentKind.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

class Pip final : public ManagerClasses::PackageManager {
public:
    using PythonCandidate = Lumapak::PackageEngine::Pip::PythonCandidate;

    // The call arguments placed before every pip command.
    static constexpr std::string_view CallArguments = "-m pip ";

    // `interpreterPath` is made absolute; none lets the instance choose an interpreter.
    explicit Pip(std::optional<std::filesystem::path> interpreterPath = std::nullopt);

    // The absolute interpreter path given at construction, or none.
    const std::optional<std::filesystem::path>& InterpreterPath() const { return interpreterPath_; }
    // The candidates of the latest search in rank order; empty before the first.
    std::vector<PythonCandidate> Candidates() const;

    // Scope "machine" and the interpreter path (the status's executable without one).
    Packages::InstallationContext ExecutionContext() const override;
    // PEP 440 order when both texts are PEP 440 versions, else the base comparison.
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override;
    // With pre-releases: the identifier checked (raises InvalidOperationError for one the command
    // line would misread), then `pip index versions --pre` through the details helper. Without:
    // the base's version list.
    std::vector<std::string> ListVersionsForUpdateSelection(const Interfaces::PackagePtr& package,
                                                            bool includePreReleases) override;

    // --- What the index client and the pip helpers use ---
    // The proxy for a pip child, afresh from the settings (PipProxy.h).
    static PipProxy GetProxyArgument();
    // Runs pip with `arguments` after "-m pip" (the proxy's environment applied, its arguments not:
    // callers add them where pip expects options) through RunListingProcess with a task log of
    // `type`; the standard output split at line feeds. Raises IoError "pip list failed: " + the
    // standard error for an exit code other than 0, and the runner's errors (time-out included).
    std::vector<std::string> RunPipCommand(const std::vector<std::string>& arguments, Logging::LoggableTaskType type);
    // {"--format=columns"} inside a listing-only scope, else none.
    static std::vector<std::string> GetListingFormatArgument();
    // The table's rows as packages of this manager (default source, scope "machine"; installed
    // rows offer no update). A table that is not whole is reported as an incomplete listing, which
    // raises inside a listing-only scope; otherwise the rows read are returned.
    Interfaces::PackageList ParsePackages(const std::vector<std::string>& lines, PipTableForm form);
    // A package row of this manager as the listings make them.
    Interfaces::PackagePtr MakePackage(const std::string& id, const std::string& version,
                                       const std::string& newVersion);
    // Runs " list" with the format and proxy arguments and parses it in installed form.
    Interfaces::PackageList ListInstalledThroughPip();

protected:
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override;
    void LoadManagerVersion(std::string& version) override;
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override;
    std::vector<std::string> GetOperationCallArgs(const std::filesystem::path& executable,
                                                  std::string_view callArguments) override;
    bool CanSelectAutomatically(const std::filesystem::path& path) override;
    bool CanUseSelectedExecutable(const std::filesystem::path& path) override;
    void PerformPreInitializationSteps() override;
    void PerformExtraLoadingSteps() override;
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;

private:
    bool TryGetIndexUpdateCheckInterpreter(std::optional<Core::Versions::PythonVersion>& version);
    bool ProbeIndexUpdateCheckSupport(std::optional<Core::Versions::PythonVersion>& version);
    bool HasCustomIndexConfigured();
    std::optional<std::string> DetectInterpreterVersion();
    Interfaces::PackageList GetAvailableUpdatesFromCli();
    void StartIndexPreWarm();

    std::optional<std::filesystem::path> interpreterPath_;

    mutable std::mutex candidatesMutex_;
    std::vector<PythonCandidate> candidates_;
    std::mutex reportedMutex_;
    std::set<std::string> reportedPaths_;

    // The update-route probe, cleared by each initialisation.
    std::mutex probeMutex_;
    bool probeRan_ = false;
    bool indexRouteAllowed_ = false;
    std::optional<Core::Versions::PythonVersion> interpreterVersion_;
};

} // namespace Lumapak::PackageEngine::Pip
