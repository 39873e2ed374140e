/*
 * Fills in the details of one pip package and lists the versions that can be installed. Details
 * come over HTTP from the JSON address of the current index client, while versions come from
 * running pip's "index versions" command and searching its output. Both paths write to a task
 * logger that they close on success and on failure, but they fail differently: the details path
 * rethrows, and the version path returns an empty list.
 */
#include "Lumapak/PackageEngine/Pip/PipPkgDetailsHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/ProjectPageVersions.h"
#include "Lumapak/PackageEngine/Pip/PypiProjectDocument.h"
#include "Lumapak/Platform/Process.h"

namespace Lumapak::PackageEngine::Pip {

namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::Net::Uri;
using Core::Net::UriKind;
using Logging::LoggableTaskType;

PipPkgDetailsHelper::PipPkgDetailsHelper(Interfaces::IPackageManager& manager, PipToolAccess access)
    : BasePkgDetailsHelper(manager), access_(std::move(access)) {}

// A request that fails throws, but a body that ReadPypiProjectDocument cannot turn into a document
// leaves the details as they were and still closes the log with 0.
void PipPkgDetailsHelper::GetDetails_UnSafe(Packages::PackageDetails& details) {
    auto log = std::make_shared<Logging::NativeTaskLogger>(&Manager(), LoggableTaskType::LoadPackageDetails);
    Manager().TaskLogger()->Register(log);
    try {
        const auto& index = PipIndexClient::Current();
        Core::Net::HttpClient client(Core::CoreTools::GenericHttpClientParameters());
        client.AddDefaultRequestHeader("User-Agent", index.UserAgent());
        // The id is escaped because it becomes a single path segment of the address.
        const std::string text = index.JsonApiAddress() + Core::Net::EscapeUriData(details.GetPackage().Id()) + "/json";
        const auto address = Uri::TryCreate(text, UriKind::Absolute);
        if (!address) {
            throw Core::InvalidDataError("Not an absolute address: " + text);
        }
        const auto response = client.Get(*address);
        if (!response.IsSuccessStatusCode()) {
            throw Core::Net::HttpRequestError("PyPI answered " + std::to_string(response.StatusCode) + " " +
                                              response.ReasonPhrase + " for " + address->ToLogString());
        }
        if (auto document = ReadPypiProjectDocument(response.ReadAsString())) {
            details.AvailableVersion = std::move(document->Version);
            details.Description = std::move(document->Description);
            details.Author = std::move(document->Author);
            details.Publisher = std::move(document->Publisher);
            details.License = std::move(document->License);
            details.HomepageUrl = std::move(document->HomepageUrl);
            details.ManifestUrl = std::move(document->ManifestUrl);
            // Tags, hash, installer data and update date are written only when the document has
            // them, so values already in the details survive; the fields assigned without a test
            // are overwritten even by an empty value.
            if (document->Tags) {
                details.Tags = std::move(*document->Tags);
            }
            details.Dependencies = std::move(document->Dependencies);
            if (document->InstallerHash) {
                details.InstallerHash = std::move(document->InstallerHash);
            }
            if (document->InstallerUrl) {
                details.InstallerType = std::move(document->InstallerType);
                // The size has to be asked for before the address is moved into the details two
                // statements below, since it is read from the same field.
                details.InstallerSize =
                    Core::CoreTools::GetFileSizeAsLong(Uri::TryCreate(*document->InstallerUrl, UriKind::Absolute));
                details.InstallerUrl = std::move(document->InstallerUrl);
            }
            if (document->UpdateDate) {
                details.UpdateDate = std::move(document->UpdateDate);
            }
        }
        log->Close(0);
    } catch (...) {
        log->Error(std::current_exception());
        log->Close(1);
        // The log is closed first because the caller receives the exception and has no access to
        // this logger.
        throw;
    }
}

// "Available versions: 2.1, 2.0" gives 2.1 and 2.0 in the order printed. No value means that the
// marker is absent, which lets the caller tell such a line from a match.
std::optional<std::vector<std::string>> PipPkgDetailsHelper::ReadAvailableVersions(std::string_view line) {
    constexpr std::string_view marker = "Available versions:";
    const auto at = line.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string rest = Text::ReplaceAll(line, marker, "");
    return Text::Split(Text::Trim(rest), std::string_view(", "));
}

// Runs pip with the proxy settings and waits for it within the tool budget. An empty list can mean
// that the run failed or that no line carried the marker; the difference shows only in the log.
std::vector<std::string> PipPkgDetailsHelper::ListVersions(const Interfaces::PackagePtr& package,
                                                           bool includePreReleases) {
    const auto status = Manager().Status();
    auto process = std::make_shared<Platform::Process>();
    auto& start = process->StartInfo();
    start.FileName = Platform::PathFromUtf8(status->ExecutablePath);
    std::vector<std::string> arguments{"index", "versions"};
    if (includePreReleases) {
        arguments.emplace_back("--pre");
    }
    arguments.push_back(package->Id());
    const auto proxy = access_.Proxy();
    arguments.insert(arguments.end(), proxy.Arguments.begin(), proxy.Arguments.end());
    status->ApplyArguments(start, arguments);
    // The proxy arguments are already part of the list above, and ApplyTo appends its own
    // Arguments. Passing an empty list here keeps "--proxy" from appearing twice while the
    // environment is still set.
    PipProxy{{}, proxy.Environment}.ApplyTo(start);
    start.StandardOutputEncoding = "UTF-8";
    // The logger is created before the run, so that a failure to start or a timeout also has a
    // place to be recorded.
    const auto logger = Manager().TaskLogger()->CreateNew(LoggableTaskType::LoadPackageVersions, process);

    Core::Processes::ProcessRunResult result;
    try {
        result = Core::Processes::ManagedProcessRunner::RunAsync(process, access_.ToolBudget, {}, {},
                                                                 ManagerClasses::PackageManager::ListingOutputLimit)
                     .Get();
    } catch (...) {
        // The exception is turned into text with its nested causes and then dropped, so a caller
        // does not have to catch anything from the run itself.
        const auto failure = DescribeFailure(std::current_exception());
        Logger::Warn("Pip: the versions of " + package->Id() + " could not be listed: " + failure, "ListVersions");
        logger->AddToStdErr(failure);
        logger->Close(-1);
        return {};
    }
    std::vector<std::string> versions;
    std::vector<std::string> lines;
    for (auto& line : Text::Split(result.StandardOutput, '\n')) {
        // If several lines carry the marker, the last one wins. The line is searched before it is
        // moved into the log list, which leaves it without usable text.
        if (auto found = ReadAvailableVersions(line)) {
            versions = std::move(*found);
        }
        lines.push_back(std::move(line));
    }
    logger->AddToStdOut(lines);
    logger->AddToStdErr(result.StandardError);
    // The exit code is only logged; versions found in the output are returned even when it is not
    // 0.
    logger->Close(result.ExitCode);
    return versions;
}

std::vector<std::string> PipPkgDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) {
    return ListVersions(package, false);
}

} // namespace Lumapak::PackageEngine::Pip
