/*
 * Runs winget.exe and turns its text output into packages, sources, versions and pins. The static
 * builders make the argument vectors, PrepareProcess and RunListing start the program with a task
 * log, and the Parse methods read the printed tables by column. The methods that start the program
 * hold the CLI lock until their output has been parsed, so they wait for one another. A listing
 * that failed is reported as incomplete but its printed rows are still read. Package details do
 * not take this path and come from the details provider.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliOutput.h"
#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPins.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/HResultText.h"
#include "Lumapak/Platform/Process.h"

#include <cstdio>
#include <utility>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace Text = Core::Text;
using Core::InvalidOperationError;
using Core::Logging::Logger;
using Core::Processes::ManagedProcessRunner;
using Core::Processes::ProcessRunResult;
using Logging::LoggableTaskType;
using Bookkeeping = WinGetUpgradeBookkeeping;

constexpr std::string_view AcceptSourceAgreements = "--accept-source-agreements";

// Takes the head by value so that a finished vector can be moved in and extended. The order is
// kept, with the tail last.
std::vector<std::string> Concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The manager's call arguments as items, before the command's own.
std::vector<std::string> CallItems(const Managers::ManagerStatus& status) {
    // The ready-made items are preferred. The text form is split by Windows quoting rules, so a
    // quoted path with spaces stays one item.
    if (!status.ExecutableCallArgv.empty()) {
        return status.ExecutableCallArgv;
    }
    return Platform::SplitWindowsArguments(status.ExecutableCallArgs);
}

// Only prepares the process. Callers may still redirect its input or change its environment before
// they start it. Both output streams are read as UTF-8, without which package names outside ASCII
// would be garbled.
std::shared_ptr<Platform::Process> PrepareProcess(const fs::path& executable, const std::vector<std::string>& callItems,
                                                  const std::vector<std::string>& arguments) {
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = executable;
    info.ArgumentList = Concat(callItems, arguments);
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    return process;
}

// Elevated, the child's TEMP and TMP point at the elevated scratch folder; the notice goes to the
// task log when given, else to the engine log.
void RedirectTempWhenElevated(Platform::Process& process, Logging::ProcessTaskLogger* logger) {
    if (!Core::Security::IsAdministrator()) {
        return;
    }
    // Edits the environment the child will be started with, so this has to be called before the
    // run begins.
    const auto folder = Core::Data::AppPaths::RedirectTempToElevatedDirectory(process.StartInfo().Environment());
    const std::string notice =
        "[WARN] Redirecting %TEMP% folder to " + Platform::PathToUtf8(folder) + ", since Lumapak was run as admin";
    if (logger) {
        logger->AddToStdErr(std::vector<std::string>{notice});
    } else {
        Logger::Warn(notice, "WinGetCliHelper");
    }
}

} // namespace

// Keeps the manager as a plain reference, so the helper must not be used once the manager is gone.
// A null provider is replaced by the default one, which is why GetPackageDetails_UnSafe uses it
// without a check.
WinGetCliHelper::WinGetCliHelper(WinGet& manager, fs::path executable,
                                 std::shared_ptr<ITamselPackageDetailsProvider> detailsProvider)
    : manager_(manager), executable_(std::move(executable)), detailsProvider_(std::move(detailsProvider)) {
    if (!detailsProvider_) {
        detailsProvider_ = std::make_shared<TamselPackageDetailsProvider>();
    }
}

// --- Argument vectors ---------------------------------------------------------------------------

std::vector<std::string> WinGetCliHelper::ProxyItems(std::string_view proxyArgument) {
    return Platform::SplitWindowsArguments(proxyArgument);
}

// Asks for packages with an unknown installed version too. ParseAvailableUpdates then fills in the
// last recorded version for them and hides those stuck in an upgrade loop.
std::vector<std::string> WinGetCliHelper::UpdatesArguments(std::string_view proxyArgument) {
    return Concat({"update", "--include-unknown", std::string(AcceptSourceAgreements)}, ProxyItems(proxyArgument));
}

std::vector<std::string> WinGetCliHelper::InstalledArguments(std::string_view proxyArgument) {
    return Concat({"list", std::string(AcceptSourceAgreements)}, ProxyItems(proxyArgument));
}

// For the query vlc, the source winget and a count of 50 this gives: search --query vlc --source
// winget --count 50 --accept-source-agreements, followed by the proxy items. A query or source
// name that fails its check throws, so the program is not started for it.
std::vector<std::string> WinGetCliHelper::SearchArguments(std::string_view query,
                                                          const std::optional<std::string>& source, std::int32_t count,
                                                          std::string_view proxyArgument) {
    if (Core::Processes::HoldsControlCharacter(query)) {
        throw InvalidOperationError("Refusing to search the WinGet sources for a query that holds control characters.");
    }
    std::vector<std::string> arguments{"search", "--query", std::string(query)};
    if (source) {
        if (!Core::Processes::IsOptionSafeIdentifier(*source, true)) {
            throw InvalidOperationError("Refusing to search the WinGet source \"" + *source +
                                        "\": its name would be read as a command-line option.");
        }
        arguments.insert(arguments.end(), {"--source", *source});
    }
    arguments.insert(arguments.end(), {"--count", std::to_string(count), std::string(AcceptSourceAgreements)});
    return Concat(std::move(arguments), ProxyItems(proxyArgument));
}

std::vector<std::string> WinGetCliHelper::SourceExportArguments() { return {"source", "export"}; }

std::vector<std::string> WinGetCliHelper::SourceListArguments(std::string_view proxyArgument) {
    return Concat({"source", "list"}, ProxyItems(proxyArgument));
}

std::vector<std::string> WinGetCliHelper::VersionsArguments(const Interfaces::IPackage& package,
                                                            std::string_view proxyArgument) {
    // The selector arrives as one piece of command-line text, with option and value together, and
    // has to be split before it can join the list.
    auto arguments =
        Concat({"show"}, Platform::SplitWindowsArguments(WinGetOperationSelectors::GetIdNamePiece(package)));
    arguments.insert(arguments.end(), {"--versions", std::string(AcceptSourceAgreements)});
    return Concat(std::move(arguments), ProxyItems(proxyArgument));
}

// --- Readings -----------------------------------------------------------------------------------

std::optional<std::string> WinGetCliHelper::ListingFailureMessage(std::string_view managerName, std::int32_t exitCode,
                                                                  std::span<const std::string> outputLines,
                                                                  std::string_view errorText) {
    // A failure line in the output counts even when the exit code is 0, so a listing that printed
    // an error is not taken for a complete one.
    const auto failureLine = WinGetCliOutput::FirstListingFailureLine(outputLines, errorText);
    // The code for "no installed package matched" stands for an empty result, not a failure. Exit
    // codes arrive signed, so the cast lets the same bits compare as an unsigned value.
    const bool goodCode = exitCode == 0 || static_cast<std::uint32_t>(exitCode) == NoInstalledPackageMatched;
    if (goodCode && !failureLine) {
        return std::nullopt;
    }
    // The failure line explains more than the code, so it is preferred. Without one the trimmed
    // error text is used, which may be empty.
    const std::string_view reason = failureLine ? Text::Trim(*failureLine) : Text::Trim(errorText);
    return std::string(managerName) + " exited with code " + Platform::HResultHex(exitCode) +
           " while listing packages: " + std::string(reason);
}

std::vector<std::pair<std::string, std::string>> WinGetCliHelper::ParseSourceListRows(
    std::span<const std::string> lines) {
    std::vector<std::pair<std::string, std::string>> rows;
    bool pastSeparator = false;
    for (const auto& line : lines) {
        // The header and the dashed line itself are skipped. Output without a dashed line
        // therefore gives no rows.
        if (!pastSeparator) {
            pastSeparator = line.find("---") != std::string::npos;
            continue;
        }
        std::vector<std::string> fields;
        // Columns are padded with runs of spaces, and splitting at single spaces yields empty
        // fields that are dropped here. A row of name, address and flag keeps its first two words,
        // and a row with fewer than two is ignored.
        for (auto& field : Text::Split(Text::Trim(line), ' ')) {
            if (!field.empty()) {
                fields.push_back(std::move(field));
            }
        }
        if (fields.size() >= 2) {
            rows.emplace_back(std::move(fields[0]), std::move(fields[1]));
        }
    }
    return rows;
}

// Reads rows of name, identifier, installed version, offered version and, where there is one,
// source. Suppressed updates are logged and left out of the result.
Interfaces::PackageList WinGetCliHelper::ParseAvailableUpdates(std::span<const std::string> lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        // The notice about pins is not a table row, so it is removed before the layout is worked
        // out from the lines.
        if (!WinGetCliOutput::IsPinsNotice(line)) {
            kept.push_back(line);
        }
    }
    const auto factory = manager_.SourcesHelper()->Factory();
    const auto self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    for (const auto& table : WinGetTableLayout::ReadTables(kept)) {
        const auto& layout = *table.Layout;
        // Four columns are the least that can hold an offered version, which is read at index 3.
        if (layout.ColumnCount() < 4) {
            continue;
        }
        const std::size_t last = layout.ColumnCount() - 1;
        const bool hasSource = layout.HasSourceColumn();
        for (const auto& row : *table.Columns) {
            // A row that ends before the fourth column offers no version, so there is no update to
            // show.
            if (!layout.IsRowReaching(row, 3)) {
                continue;
            }
            const std::string identifier = layout.GetCell(row, 1, 2);
            std::string installed = layout.GetCell(row, 2, 3);
            // GetCell takes a first column and the column to stop before. With five columns and a
            // source, last is 4: the offered version spans 3 to 4 and the source 4 to 5. With four
            // columns and no source, last is 3 and the offered version spans 3 to 4.
            const std::string offered = hasSource ? layout.GetCell(row, 3, last) : layout.GetCell(row, 3, last + 1);
            const std::string sourceName = hasSource ? layout.GetCell(row, last, last + 1) : "";
            const std::shared_ptr<Interfaces::IManagerSource> source =
                sourceName.empty() ? std::shared_ptr<Interfaces::IManagerSource>(manager_.Properties().DefaultSource)
                                   : factory->GetSourceOrDefault(sourceName);
            // Judged on the reported text, before installed is overwritten with the recorded
            // version. Testing afterwards could miss that winget did not know it.
            const bool unknown = Bookkeeping::IsUnknownVersion(installed);
            if (unknown) {
                installed = Bookkeeping::GetLastInstalledVersion(identifier);
            }
            auto package = std::make_shared<Packages::Package>(layout.GetCell(row, 0, 1), identifier, installed,
                                                               offered, source, self);
            package->SetVersionIsUnknown(unknown);
            // One check runs for a row, depending on whether its version is known. Both look at
            // the finished package, which is why it is built even for rows that end up hidden.
            const bool hidden = unknown ? Bookkeeping::IsStuckUpgradeLoop(*package)
                                        : Bookkeeping::ConsumeAlreadyUpgradedSuppression(*package);
            if (hidden) {
                Logger::Warn("WinGet package " + identifier + " not being shown as an update to " + offered +
                                 ", since it is suppressed",
                             "ParseAvailableUpdates");
                continue;
            }
            packages.push_back(std::move(package));
        }
    }
    return packages;
}

// Rows without a source get a local source picked from their identifier, where the other two
// parsers fall back to a catalogue source.
Interfaces::PackageList WinGetCliHelper::ParseInstalledPackages(std::span<const std::string> lines) {
    const auto factory = manager_.SourcesHelper()->Factory();
    const auto self = manager_.shared_from_this();
    Interfaces::PackageList packages;
    for (const auto& table : WinGetTableLayout::ReadTables(lines)) {
        const auto& layout = *table.Layout;
        const std::size_t last = layout.ColumnCount() - 1;
        const bool hasSource = layout.HasSourceColumn();
        for (const auto& row : *table.Columns) {
            // The try block covers a single row: a row that cannot be read is logged and reported
            // as a gap, and the rest of the table is still listed.
            try {
                std::string identifier = layout.GetCell(row, 1, 2);
                const std::string reported = layout.GetCell(row, 2, 3);
                const std::string sourceName = hasSource ? layout.GetCell(row, last, last + 1) : "";
                std::shared_ptr<Interfaces::IManagerSource> source =
                    sourceName.empty()
                        ? std::shared_ptr<Interfaces::IManagerSource>(manager_.GetLocalSource(identifier))
                        : factory->GetSourceOrDefault(sourceName);
                const std::string version = Bookkeeping::ResolveReportedInstalledVersion(identifier, reported);
                // The same version is passed as installed and as offered, since this listing tells
                // of no update. The identifier and source are moved only after their last use
                // above. The unknown flag that follows is judged on the reported text, not on the
                // resolved version.
                auto package = std::make_shared<Packages::Package>(layout.GetCell(row, 0, 1), std::move(identifier),
                                                                   version, version, std::move(source), self);
                package->SetVersionIsUnknown(Bookkeeping::IsUnknownVersion(reported));
                packages.push_back(std::move(package));
            } catch (const std::exception& error) {
                Logger::Error(error, "ParseInstalledPackages");
                Listing::PackageListingScope::ReportIncomplete(error);
            }
        }
    }
    return packages;
}

Interfaces::PackageList WinGetCliHelper::ParseFoundPackages(std::span<const std::string> lines,
                                                            const std::shared_ptr<Interfaces::IManagerSource>& source) {
    const auto factory = manager_.SourcesHelper()->Factory();
    const auto self = manager_.shared_from_this();
    // Rows that name no source belong to the source that was searched, or to the default one when
    // the search was not limited.
    const std::shared_ptr<Interfaces::IManagerSource> fallback =
        source ? source : std::shared_ptr<Interfaces::IManagerSource>(manager_.Properties().DefaultSource);
    Interfaces::PackageList packages;
    for (const auto& table : WinGetTableLayout::ReadTables(lines)) {
        const auto& layout = *table.Layout;
        const std::size_t last = layout.ColumnCount() - 1;
        const bool hasSource = layout.HasSourceColumn();
        for (const auto& row : *table.Columns) {
            const std::string version = layout.GetCell(row, 2, 3);
            const std::string sourceName = hasSource ? layout.GetCell(row, last, last + 1) : "";
            packages.push_back(std::make_shared<Packages::Package>(
                layout.GetCell(row, 0, 1), layout.GetCell(row, 1, 2), version, version,
                sourceName.empty() ? fallback : factory->GetSourceOrDefault(sourceName), self));
        }
    }
    return packages;
}

// --- Runs ---------------------------------------------------------------------------------------

ManagerClasses::PackageManager::ListingRun WinGetCliHelper::RunListing(const fs::path& executable,
                                                                       LoggableTaskType kind,
                                                                       const std::vector<std::string>& arguments,
                                                                       bool elevationNoticeToTaskLog) {
    // The environment is redirected after the task logger exists, so that the notice can go there,
    // and before the process is started.
    auto process = PrepareProcess(executable, CallItems(*manager_.Status()), arguments);
    const auto logger = manager_.TaskLogger()->CreateNew(kind, process);
    RedirectTempWhenElevated(*process, elevationNoticeToTaskLog ? logger.get() : nullptr);
    try {
        // The listing's budget and token: at their end the tree is killed and the logger closed.
        return manager_.RunListingProcessForLines(process, logger);
    } catch (const std::exception& error) {
        Logger::Error("winget " + Text::Join(arguments, " ") + " did not complete: " + error.what(), "WinGetCliHelper");
        // Passed on so that a run that broke off is not mistaken for an empty listing.
        throw;
    }
}

// Logs the failure and hands it to PackageListingScope::ReportIncomplete. When that returns, the
// callers go on to parse the lines, so the rows that were printed are still shown.
void WinGetCliHelper::ThrowIfListingFailed(const ProcessRunResult& result, std::span<const std::string> lines) {
    const auto message = ListingFailureMessage(manager_.Name(), result.ExitCode, lines, result.StandardError);
    if (!message) {
        return;
    }
    const InvalidOperationError error(*message);
    Logger::Warn(error, "ThrowIfListingFailed");
    Listing::PackageListingScope::ReportIncomplete(error);
}

Interfaces::PackageList WinGetCliHelper::GetAvailableUpdates_UnSafe() {
    // Held until the function returns, so the parsing and its bookkeeping are finished before
    // another run can begin.
    auto lock = AcquireCliLock();
    const auto run =
        RunListing(executable_, LoggableTaskType::ListUpdates, UpdatesArguments(WinGet::GetProxyArgument()), true);
    ThrowIfListingFailed(run.Result, run.OutputLines);
    return ParseAvailableUpdates(run.OutputLines);
}

Interfaces::PackageList WinGetCliHelper::GetInstalledPackages_UnSafe() {
    auto lock = AcquireCliLock();
    const auto run = RunListing(executable_, LoggableTaskType::ListInstalledPackages,
                                InstalledArguments(WinGet::GetProxyArgument()), true);
    ThrowIfListingFailed(run.Result, run.OutputLines);
    return ParseInstalledPackages(run.OutputLines);
}

// A query goes to the sources in a single search. An empty one browses them one after the other,
// with SearchCount applied to each: three sources can give up to three times that many packages.
Interfaces::PackageList WinGetCliHelper::FindPackages_UnSafe(std::string_view query) {
    if (!query.empty()) {
        return SearchPackages(query, nullptr, SearchCount);
    }
    Interfaces::PackageList packages;
    // The lock taken to read the sources is released before the first search takes it again.
    // Another run may slip in between two searches.
    for (const auto& source : GetSourcesForBrowse()) {
        auto found = SearchPackages("", source, SearchCount);
        packages.insert(packages.end(), found.begin(), found.end());
    }
    return packages;
}

Interfaces::PackageList WinGetCliHelper::SearchPackages(std::string_view query,
                                                        const std::shared_ptr<Interfaces::IManagerSource>& source,
                                                        std::int32_t count) {
    // Built before the lock is taken, so a refused query throws at once and does not wait for
    // other runs.
    const auto arguments = SearchArguments(query, source ? std::optional(source->Name()) : std::nullopt, count,
                                           WinGet::GetProxyArgument());
    auto lock = AcquireCliLock();
    const auto run = RunListing(executable_, LoggableTaskType::FindPackages, arguments, true);
    return ParseFoundPackages(run.OutputLines, source);
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> WinGetCliHelper::GetSourcesForBrowse() {
    auto lock = AcquireCliLock();
    // Only the names are read from the export. The factory turns them into source objects, which
    // the search needs for its source option.
    const auto run = RunListing(executable_, LoggableTaskType::ListSources, SourceExportArguments(), true);
    const auto factory = manager_.SourcesHelper()->Factory();
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    for (const auto& name : WinGetCliOutput::ParseExportedSourceNames(run.OutputLines)) {
        sources.push_back(factory->GetSourceOrDefault(name));
    }
    return sources;
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> WinGetCliHelper::GetSources_UnSafe() {
    auto lock = AcquireCliLock();
    // Uses the executable recorded in the manager's status, where the other runs use the one given
    // to this helper.
    const fs::path executable = Platform::PathFromUtf8(manager_.Status()->ExecutablePath);
    const auto run =
        RunListing(executable, LoggableTaskType::FindPackages, SourceListArguments(WinGet::GetProxyArgument()), false);
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    // The rows are a temporary list bound by reference, which lets the name and address be moved
    // out of it below.
    for (auto& [name, address] : ParseSourceListRows(run.OutputLines)) {
        // A source whose address is not absolute is skipped with a warning, and the sources after
        // it are still returned.
        const auto uri = Core::Net::Uri::TryCreate(address, Core::Net::UriKind::Absolute);
        if (!uri || !uri->IsAbsoluteUri()) {
            Logger::Warn(Core::InvalidDataError("The WinGet source " + name + " has no absolute address: " + address),
                         "GetSources_UnSafe");
            continue;
        }
        sources.push_back(
            std::make_shared<Managers::ManagerSource>(manager_, std::move(name), std::move(address), 0, "", false));
    }
    return sources;
}

// A run that exceeds VersionsTimeout gives an empty list, while other errors, cancellation
// included, reach the caller. Each of these ways out closes the task log.
std::vector<std::string> WinGetCliHelper::GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) {
    const auto arguments = VersionsArguments(*package, WinGet::GetProxyArgument());
    auto lock = AcquireCliLock();
    auto process = PrepareProcess(executable_, CallItems(*manager_.Status()), arguments);
    // Gives the child an input of its own, so a prompt from winget cannot read from this program's
    // console.
    process->StartInfo().RedirectStandardInput = true;
    const auto logger = manager_.TaskLogger()->CreateNew(LoggableTaskType::LoadPackageVersions, process);
    // No task logger is passed, so the notice about the redirected folder goes to the engine log.
    RedirectTempWhenElevated(*process, nullptr);
    ProcessRunResult result;
    try {
        result = ManagedProcessRunner::RunAsync(process, VersionsTimeout,
                                                ManagerClasses::PackageManager::CurrentListingToken(), nullptr,
                                                ManagerClasses::PackageManager::ListingOutputLimit)
                     .Get();
    } catch (const Core::TimeoutError&) {
        // The runner killed the tree at the budget's end.
        Logger::Warn("winget show --versions for " + package->Id() + " did not finish within " +
                         std::to_string(VersionsTimeout.count()) + " seconds and was stopped",
                     "GetInstallableVersions_Unsafe");
        logger->Close(1);
        return {};
    } catch (const std::exception& error) {
        Logger::Warn(error, "GetInstallableVersions_Unsafe");
        logger->Close(1);
        throw;
    }
    const auto lines = Text::SplitOutputLines(result.StandardOutput);
    logger->AddToStdOut(lines);
    logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
    logger->Close(result.ExitCode);
    // The exit code is only logged. The versions returned are the ones found in the output,
    // whatever the code was.
    return WinGetCliOutput::ParseVersionList(lines);
}

// No value means that the pins could not be read, which callers must not take for a machine
// without pins. A timeout, a non-zero exit code and other errors of the run end that way, but
// cancellation is thrown.
std::optional<std::vector<std::string>> WinGetCliHelper::ReadPinList() {
    auto lock = AcquireCliLock();
    // Without the agreements accepted, a machine that never accepted them lists no pins.
    auto process = PrepareProcess(executable_, CallItems(*manager_.Status()),
                                  {"pin", "list", "--disable-interactivity", std::string(AcceptSourceAgreements)});
    process->StartInfo().RedirectStandardInput = true;
    // The outer block also covers creating the logger and parsing the list, so a failure there
    // gives no value too.
    try {
        const auto logger = manager_.TaskLogger()->CreateNew(LoggableTaskType::OtherTask, process);
        RedirectTempWhenElevated(*process, logger.get());
        ProcessRunResult result;
        try {
            result = ManagedProcessRunner::RunAsync(process, PinListTimeout,
                                                    ManagerClasses::PackageManager::CurrentListingToken(), nullptr,
                                                    ManagerClasses::PackageManager::ListingOutputLimit)
                         .Get();
        } catch (const Core::TimeoutError& error) {
            // The runner killed the tree at the limit's end.
            logger->AddToStdErr(std::vector<std::string>{"winget pin list did not finish in time"});
            logger->Close(1);
            Logger::Warn(error, "ReadPinList");
            return std::nullopt;
        } catch (...) {
            // Closes the task log for cancellation and other errors alike, then leaves it to the
            // outer handlers to tell them apart.
            logger->Close(1);
            throw;
        }
        const auto lines = Text::SplitOutputLines(result.StandardOutput);
        logger->AddToStdOut(lines);
        logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
        logger->Close(result.ExitCode);
        // Output of a failed run is not parsed: a partial list would make pinned packages look
        // unpinned.
        if (result.ExitCode != 0) {
            Logger::Warn("winget pin list exited with code " + Platform::HResultHex(result.ExitCode), "ReadPinList");
            return std::nullopt;
        }
        return WinGetPins::Parse(lines);
    } catch (const Core::OperationCanceledError&) {
        // This handler has to stand before the general one, which would otherwise turn a cancelled
        // listing into a mere missing pin list.
        throw;
    } catch (const std::exception& error) {
        Logger::Warn(std::string("Could not read the WinGet pins: ") + error.what(), "ReadFromCli");
        return std::nullopt;
    }
}

void WinGetCliHelper::GetPackageDetails_UnSafe(Packages::PackageDetails& details) {
    const auto& package = details.GetPackage();
    // Set before the provider runs, so the manifest address is there even when loading fails.
    // Without a known address the field keeps what it had.
    if (const auto address = WinGetManifestAddress::Of(package.Source()->Name(), package.Id())) {
        details.ManifestUrl = *address;
    }
    auto log = std::make_shared<Logging::NativeTaskLogger>(&manager_, LoggableTaskType::LoadPackageDetails);
    // Registered before the load begins, so the entry is already in the task log while the
    // provider writes to it.
    manager_.TaskLogger()->Register(log);
    const bool loaded = detailsProvider_->LoadPackageDetails(details, *log);
    // A failed load shows only as code 1 in the task log. The caller gets the details filled in so
    // far, without an error.
    log->Close(loaded ? 0 : 1);
}

} // namespace Lumapak::PackageEngine::WinGet
