#pragma once
// The winget.exe text back end: runs winget.exe with text output and reads the tables it prints
// (WinGetTableLayout) into rows, sources and versions; details come from the built-in core.
//
// Every run takes the WinGet command-line lock for the run and its parsing, passes its arguments
// as an argument vector (a query after "--query", a source name after "--source", never spliced
// into a text) and is bounded: a listing's run by the listing's budget and token, "show
// --versions" by 30 s, "pin list" by 60 s. A run that does not end in time has its process tree
// killed, its failure logged, and the lock released.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/WinGet/ITamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/IWinGetManagerHelper.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGet;

class WinGetCliHelper final : public IWinGetManagerHelper {
public:
    // Results of one search, and of each source when browsing with an empty query.
    static constexpr std::int32_t SearchCount = 100;
    // How long "show --versions" may take before its tree is killed.
    static constexpr std::chrono::seconds VersionsTimeout{30};
    // How long "pin list" may take before its tree is killed.
    static constexpr std::chrono::seconds PinListTimeout{60};
    // winget's "no installed package matched": an empty listing, not a failure.
    static constexpr std::uint32_t NoInstalledPackageMatched = 0x8A150014U;

    // The manager outlives its back end. A null provider: details through the built-in core as a
    // library (TamselPackageDetailsProvider).
    WinGetCliHelper(WinGet& manager, std::filesystem::path executable,
                    std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider = nullptr);

    BackEndKind Kind() const override { return BackEndKind::WinGetCli; }
    const std::filesystem::path& Executable() const noexcept { return executable_; }

    // "update --include-unknown": the update rows, without those the stuck-upgrade bookkeeping
    // hides. A failed listing (see ListingFailureMessage) is reported incomplete.
    Interfaces::PackageList GetAvailableUpdates_UnSafe() override;
    // "list": every installed row; a row that cannot be read is reported incomplete and skipped.
    Interfaces::PackageList GetInstalledPackages_UnSafe() override;
    // One search of SearchCount results; an empty query searches each exported source in turn.
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override;
    // "source list" of the manager's current executable: name and absolute address of each row.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override;
    // "show --versions": the listed versions; none when the run took longer than VersionsTimeout
    // (its tree killed, the warning logged). A run that cannot start raises its error.
    std::vector<std::string> GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) override;
    // The manifest address of "winget" and "msstore" packages, then what the details provider
    // finds, logged in a task log of its own.
    void GetPackageDetails_UnSafe(Packages::PackageDetails& details) override;

    // "pin list --disable-interactivity --accept-source-agreements" of the back end's executable
    // within PinListTimeout, read by WinGetPins::Parse, in a task log of the kind OtherTask; none
    // when it did not run, ran out of time (its tree killed, "winget pin list did not finish in
    // time" in the task log's error lines) or exited with another code than 0.
    std::optional<std::vector<std::string>> ReadPinList();

    // The sources "source export" names, in output order, as the manager's sources.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSourcesForBrowse();
    // One "search" run; rows name their own source when the table has a source column, else
    // `source`, else the manager's default source.
    Interfaces::PackageList SearchPackages(std::string_view query,
                                           const std::shared_ptr<Interfaces::IManagerSource>& source,
                                           std::int32_t count);

    // --- The argument vectors (after the manager's call arguments) ---
    // The proxy element (WinGet::GetProxyArgument) as argv items, split as a Windows command line:
    // {"--proxy", address}, or none for "". Every argument vector that carries the proxy (the
    // listings, the operations, the source refresh) splits it here.
    static std::vector<std::string> ProxyItems(std::string_view proxyArgument);
    static std::vector<std::string> UpdatesArguments(std::string_view proxyArgument);
    static std::vector<std::string> InstalledArguments(std::string_view proxyArgument);
    // {"search", "--query", query, ["--source", name,] "--count", count, "--accept-source-agreements",
    // proxy...}: the query is one item whatever it holds. Raises InvalidOperationError for a query
    // holding a control character, and for a source name IsOptionSafeIdentifier refuses (white
    // space allowed).
    static std::vector<std::string> SearchArguments(std::string_view query, const std::optional<std::string>& source,
                                                    std::int32_t count, std::string_view proxyArgument);
    static std::vector<std::string> SourceExportArguments();
    static std::vector<std::string> SourceListArguments(std::string_view proxyArgument);
    // {"show", the selector items of GetIdNamePiece..., "--versions", "--accept-source-agreements",
    // proxy...}; raises as GetIdNamePiece does.
    static std::vector<std::string> VersionsArguments(const Interfaces::IPackage& package,
                                                      std::string_view proxyArgument);

    // --- Readings of the output ---
    // None when the listing is good (exit code 0 or NoInstalledPackageMatched and no failure
    // line); else "<manager> exited with code 0x<8 hex digits> while listing packages: <failure
    // line, or the error text, trimmed>".
    static std::optional<std::string> ListingFailureMessage(std::string_view managerName, std::int32_t exitCode,
                                                            std::span<const std::string> outputLines,
                                                            std::string_view errorText);
    // The "source list" rows after the dashed line: name and address, blanks collapsed; rows of
    // fewer than two fields are skipped. The address is not checked here.
    static std::vector<std::pair<std::string, std::string>> ParseSourceListRows(std::span<const std::string> lines);

    Interfaces::PackageList ParseAvailableUpdates(std::span<const std::string> lines);
    Interfaces::PackageList ParseInstalledPackages(std::span<const std::string> lines);
    Interfaces::PackageList ParseFoundPackages(std::span<const std::string> lines,
                                               const std::shared_ptr<Interfaces::IManagerSource>& source);

private:
    // One listing run of `executable` under the CLI lock's holder the caller keeps: the listing's
    // budget, token and registration, the task log of `kind`, the output's lines cut once for the log
    // and the readings. Raises the runner's errors (logged).
    ManagerClasses::PackageManager::ListingRun RunListing(const std::filesystem::path& executable,
                                                          Logging::LoggableTaskType kind,
                                                          const std::vector<std::string>& arguments,
                                                          bool elevationNoticeToTaskLog);
    // Reports a failed listing incomplete (logged as a warning first).
    void ThrowIfListingFailed(const Core::Processes::ProcessRunResult& result, std::span<const std::string> lines);

    WinGet& manager_;
    std::filesystem::path executable_;
    std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider_;
};

} // namespace Lumapak::PackageEngine::WinGet
