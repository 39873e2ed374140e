/*
 * Drives the dotnet tool commands, either for the machine's global tools or for the tools of one
 * project manifest. The constructor's two optional paths fix which of these an instance serves,
 * and that choice then decides its context, listing flags, working folder and credential owner.
 * Detection finds dotnet and checks that it knows the tool commands; the version query and the
 * listing take the executable from Status(), so they need detection to have finished. A listing is
 * parsed as a text table for global tools and as JSON for a manifest, and both parsers build their
 * rows through MakeRow.
 */
#include "Lumapak/PackageEngine/DotNet/DotNet.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/DotNet/DotNetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/DotNet/DotNetSourceHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"

#include <boost/json.hpp>

#include <algorithm>

namespace Lumapak::PackageEngine::DotNet {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Interfaces::PackageList;
using Logging::LoggableTaskType;

// A relative path is resolved against the process's current directory, then "." and ".." are
// removed by text alone, so "/work/app/../lib" becomes "/work/lib". The normalising step does not
// look at the disk, so the file need not exist and links are not followed.
std::string FullPath(const fs::path& path) { return Platform::PathToUtf8(fs::absolute(path).lexically_normal()); }

// A string member of a listing entry; a JSON null reads as the empty text.
std::optional<std::string> StringMember(const boost::json::object& entry, std::string_view key) {
    // An absent key and a null value stay apart: the first gives nullopt, the second empty text.
    // ParseManifestListing rejects nullopt for "packageId" and "version", but reads it as empty
    // text for "manifest".
    const auto* value = entry.if_contains(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_null()) {
        return std::string();
    }
    if (const auto* text = value->if_string()) {
        return std::string(*text);
    }
    throw Core::InvalidDataError("The .NET tool listing's \"" + std::string(key) + "\" is not a string.");
}

} // namespace

// A manifest path counts only together with a project directory; given alone it is ignored and the
// instance serves the global tools. With a project "/work/app" and no manifest path, the manifest
// is looked for in "/work/app/.config". Both paths are stored in full, so a later change of the
// current directory does not move them.
DotNet::DotNet(std::optional<fs::path> projectDirectory, std::optional<fs::path> manifestPath, Options options)
    : options_(std::move(options)) {
    if (projectDirectory) {
        projectDirectory_ = FullPath(*projectDirectory);
        const fs::path manifest =
            manifestPath ? *manifestPath
                         : Platform::PathFromUtf8(*projectDirectory_) / ".config" / std::string(ManifestFileName);
        manifestPath_ = FullPath(manifest);
        // The comparison is exact, letter case included, and is made on the normalised path. It
        // checks the name alone; whether the file exists is tested when a listing or an operation
        // needs it.
        if (Platform::PathToUtf8(Platform::PathFromUtf8(*manifestPath_).filename()) != ManifestFileName) {
            throw Core::InvalidDataError("The selected .NET tool manifest must be named dotnet-tools.json.");
        }
    }

    Managers::ManagerProperties properties;
    properties.Id = "dotnet-tool";
    properties.Name = ".NET Tool";
    properties.DisplayName = ".NET Tool";
    properties.Description = Core::CoreTools::Translate(
        "A repository full of tools and executables designed with Microsoft's .NET ecosystem in mind.<br>Contains: "
        "<b>.NET related tools and scripts</b>");
    properties.IconId = "dotnet_color";
    properties.IconGlyph = 0xE90F;
    properties.ExecutableName = "dotnet tool";
    properties.InstallVerb = "install";
    properties.UpdateVerb = "update";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#net-tool";
    properties.WindowsInstallHint = "winget install --exact --id Microsoft.DotNet.SDK.10";
    properties.OtherSystemInstallHint = "brew install --cask dotnet-sdk";
    // The default source and the known source are two objects with the same name and address. Code
    // that looks for the gallery among other sources therefore has to compare Url() and not
    // pointers.
    properties.DefaultSource =
        std::make_shared<Managers::ManagerSource>(*this, options_.GalleryName, options_.GalleryIndex);
    properties.KnownSources = {
        std::make_shared<Managers::ManagerSource>(*this, options_.GalleryName, options_.GalleryIndex)};
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.SupportedCustomArchitectures = {"x86", "x64", "arm64", "arm32"};
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomArchitectures = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomSources = true;
    capabilities.SupportsCustomPackageIcons = true;
    capabilities.DistinguishesPackagesBySource = false;
    capabilities.KnowsSourcePackageCount = false;
    SetCapabilities(std::move(capabilities));

    // The helpers are given a reference to this object, so they must not be used after it is
    // destroyed. They read Properties() when they are called, for example for the default source,
    // which is why the properties are set first.
    SetSourcesHelper(std::make_shared<DotNetSourceHelper>(*this));
    SetDetailsHelper(std::make_shared<NuGet::BaseNuGetDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<DotNetPkgOperationHelper>(*this));
}

// The two scope words match those in ListedOverrides. DotNetPkgOperationHelper turns "user" into
// --local with the manifest, and any other scope into --global.
Packages::InstallationContext DotNet::ExecutionContext() const {
    if (IsManifestInstance()) {
        return Packages::InstallationContext("user", "", "", projectDirectory_, manifestPath_, "");
    }
    return Packages::InstallationContext("machine", "", "", "", "", "");
}

// MakeRow stamps this on the rows it builds. In GetOperationParameters an override outranks the
// scope in the user's options, so a listed tool is updated or removed where it was found.
Packages::OverridenInstallationOptions DotNet::ListedOverrides() const {
    Packages::OverridenInstallationOptions overrides;
    overrides.Scope = IsManifestInstance() ? "user" : "machine";
    return overrides;
}

// The key under which the source helper publishes feed credentials. The global instance uses the
// plain id, while a manifest instance appends its canonical manifest path, so instances of
// different manifests use different keys.
std::string DotNet::CredentialOwner() const {
    return IsManifestInstance() ? Properties().Id + " " + Packages::InstallationContext::CanonicalPath(manifestPath_)
                                : Properties().Id;
}

// dotnet looks for NuGet configuration files and local manifests from its working directory
// upwards. Running in the project directory makes the project's own files count, and the user
// profile gives global runs a folder that does not depend on where this program was started.
fs::path DotNet::WorkingFolder() const {
    return projectDirectory_ ? Platform::PathFromUtf8(*projectDirectory_)
                             : Platform::GetKnownFolder(Platform::KnownFolder::UserProfile);
}

// --- Detection --------------------------------------------------------------------------------------

std::vector<fs::path> DotNet::FindCandidateExecutableFiles() {
    std::vector<fs::path> candidates;
    for (const auto& path : Core::Processes::WhichMultiple("dotnet.exe")) {
        candidates.emplace_back(path);
    }
    return candidates;
}

// The path and call arguments are filled in even when nothing was found, so callers have to go by
// the flag. It ends up true only if dotnet was found and the help run exits with 0; a run that
// throws is logged and counts as not found.
void DotNet::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    std::tie(found, path) = GetExecutableFile();
    callArguments = "tool ";
    if (!found) {
        return;
    }
    // The help run tells an installed SDK from a runtime-only dotnet, which has no tool commands.
    try {
        // The executable is passed in directly because this method is what supplies it. The item
        // list has to name "tool" itself, since RunTool adds no call arguments.
        found = RunTool(path, std::nullopt, {"tool", "-h"}).ExitCode == 0;
    } catch (const std::exception& error) {
        Logger::Error(error, "LoadManagerExecutableFile");
        found = false;
    }
}

void DotNet::LoadManagerVersion(std::string& version) {
    // Reads the executable from Status(), so it has to run after detection has stored it there.
    // Trimming removes the line end that follows the printed version.
    version = std::string(Text::Trim(
        RunTool(Platform::PathFromUtf8(Status()->ExecutablePath), std::nullopt, {"--version"}).StandardOutput));
}

// The argument-list counterpart of the "tool " string set during detection. The items of
// GetOperationParameters start with the verb, so together they read "tool install <id>" and so on.
std::vector<std::string> DotNet::GetOperationCallArgs(const fs::path&, std::string_view) { return {"tool"}; }

// --- Running dotnet ---------------------------------------------------------------------------------

std::shared_ptr<Platform::Process> DotNet::PrepareProcess(const fs::path& executable) const {
    // Nothing is started here. Callers complete the start info first: RunTool sets the argument
    // list and environment, while GetInstalledPackagesOfTool goes through ApplyArguments.
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = executable;
    info.WorkingDirectory = WorkingFolder();
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    return process;
}

// Blocks until dotnet ends or the run fails, for instance at the timeout. A non-zero exit code is
// returned and not thrown, so callers must check ExitCode. Without a task type the run gets no
// task log, which is how the detection runs call it. Captured output is bounded by
// ListingOutputLimit, and a caller that needs all of it has to look at OutputTruncated as well.
Core::Processes::ProcessRunResult DotNet::RunTool(const fs::path& executable, std::optional<LoggableTaskType> type,
                                                  const std::vector<std::string>& items,
                                                  const std::map<std::string, std::string>& environment) {
    const auto process = PrepareProcess(executable);
    auto& info = process->StartInfo();
    info.ArgumentList = items;
    for (const auto& [name, value] : environment) {
        info.Environment()[name] = value;
    }
    const auto logger = type ? TaskLogger()->CreateNew(*type, process) : nullptr;
    const std::string what = "dotnet " + Text::Join(items, " ");
    try {
        auto result = Core::Processes::ManagedProcessRunner::RunAsync(process, options_.ToolTimeout, {}, nullptr,
                                                                      ListingOutputLimit)
                          .Get();
        if (logger) {
            logger->AddToStdOut(Text::SplitOutputLines(result.StandardOutput));
            logger->AddToStdErr(Text::SplitOutputLines(result.StandardError));
            logger->Close(result.ExitCode);
        }
        return result;
    } catch (const std::exception& error) {
        Logger::Error(what + " did not complete", "RunTool");
        Logger::Error(error, "RunTool");
        if (logger) {
            try {
                logger->AddToStdErr(std::string_view(error.what()));
                // There is no exit code when the run itself failed, so -1 marks the log as failed.
                logger->Close(-1);
            } catch (const std::exception&) {
                // A logger closed meanwhile keeps what it had; the run's own error matters.
            }
        }
        // The inner handler has ended by now, so this rethrows the exception of the run and not
        // one raised by the logger.
        throw;
    }
}

// --- Sources ----------------------------------------------------------------------------------------

std::shared_ptr<Interfaces::IManagerSource> DotNet::GetInstalledPackagesSource() {
    // The listings do not say which feed a tool came from, so one source is assumed for all rows.
    // The gallery is taken if it is configured or if there are no sources at all; otherwise the
    // first configured source is. With feeds A and B and no gallery, the rows get A.
    const auto defaultSource = Properties().DefaultSource;
    const auto sources = SourcesHelper()->GetSources();
    const bool galleryConfigured = std::any_of(
        sources.begin(), sources.end(), [&](const auto& source) { return source->Url() == defaultSource->Url(); });
    if (!sources.empty() && !galleryConfigured) {
        return sources.front();
    }
    return defaultSource;
}

// The given source is ignored because the one on an installed row is an assumption of
// GetInstalledPackagesSource. Updates are therefore looked for in all configured sources.
std::vector<std::shared_ptr<Interfaces::IManagerSource>> DotNet::GetUpdateSources(
    const std::shared_ptr<Interfaces::IManagerSource>&) {
    return SourcesHelper()->GetSources();
}

// Asks the current configuration whether this package id may come from the source's address.
// GetConfiguration may have to reload, so the call can run dotnet and take time. With another kind
// of helper there are no such rules, and the answer is yes.
bool DotNet::CanResolveFromSource(std::string_view id, const Interfaces::IManagerSource& source) {
    if (const auto helper = std::dynamic_pointer_cast<DotNetSourceHelper>(SourcesHelper())) {
        return helper->GetConfiguration()->Allows(id, source.Url());
    }
    return true;
}

// --- Installed tools --------------------------------------------------------------------------------

Interfaces::PackagePtr DotNet::MakeRow(const std::string& id, const std::string& version,
                                       const std::shared_ptr<Interfaces::IManagerSource>& source) {
    // shared_from_this() needs the manager to be owned by a shared_ptr and throws otherwise. The
    // installed version is passed twice because the listing names no newer one, and the update
    // offer is switched off for the same reason.
    auto package = std::make_shared<Packages::Package>(Core::CoreTools::FormatAsName(id), id, version, version, source,
                                                       shared_from_this(), ListedOverrides());
    package->SetOffersUpdate(false);
    return package;
}

// Skips everything up to the dashed line, so the wording of the column titles does not matter;
// without such a line the result is empty. After it, "dotnet-ef   8.0.0   dotnet-ef" gives the id
// "dotnet-ef" and the version "8.0.0", and the commands column is ignored.
PackageList DotNet::ParseInstalledPackages(const std::vector<std::string>& lines,
                                           const std::shared_ptr<Interfaces::IManagerSource>& source) {
    PackageList packages;
    bool pastSeparator = false;
    for (const auto& line : lines) {
        if (!pastSeparator) {
            pastSeparator = line.find("----") != std::string::npos;
            continue;
        }
        // Runs of blanks count as one column gap; a line that starts with a blank has an empty
        // identifier and is no tool.
        std::string collapsed;
        for (const char c : line) {
            // The empty() test keeps one leading blank. "  note 1" becomes " note 1", splits into
            // "", "note" and "1", and is dropped below for its empty first part.
            if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') {
                collapsed.push_back(c);
            }
        }
        auto parts = Text::Split(collapsed, ' ');
        if (parts.size() < 2) {
            continue;
        }
        parts[0] = std::string(Text::Trim(parts[0]));
        parts[1] = std::string(Text::Trim(parts[1]));
        if (parts[0].empty() || parts[1].empty()) {
            continue;
        }
        packages.push_back(MakeRow(parts[0], parts[1], source));
    }
    return packages;
}

// Stricter than the text parser: a malformed document or entry throws instead of being skipped, so
// a broken listing is not mistaken for one with fewer tools.
PackageList DotNet::ParseManifestListing(std::string_view json,
                                         const std::shared_ptr<Interfaces::IManagerSource>& source) {
    boost::system::error_code error;
    const auto document = boost::json::parse(json, error);
    if (error || !document.is_object()) {
        throw Core::InvalidDataError("The .NET tool listing is not a JSON object.");
    }
    const auto* data = document.as_object().if_contains("data");
    if (data == nullptr || !data->is_array()) {
        throw Core::InvalidDataError("The .NET tool listing has no \"data\" array.");
    }
    const auto ownManifest = Packages::InstallationContext::CanonicalPath(manifestPath_);
    PackageList packages;
    for (const auto& element : data->as_array()) {
        if (!element.is_object()) {
            throw Core::InvalidDataError("A .NET tool listing entry is not an object.");
        }
        const auto& entry = element.as_object();
        // dotnet also lists tools from manifests in parent folders, and those belong to other
        // instances. Both paths are compared in canonical form, so differences in spelling do not
        // hide a match. Entries of other manifests are dropped before their id and version are
        // read, so gaps there raise no error.
        if (Packages::InstallationContext::CanonicalPath(StringMember(entry, "manifest").value_or("")) != ownManifest) {
            continue;
        }
        const auto id = StringMember(entry, "packageId");
        const auto version = StringMember(entry, "version");
        if (!id || !version) {
            throw Core::InvalidDataError("A .NET tool listing entry has no \"packageId\" or \"version\".");
        }
        packages.push_back(MakeRow(*id, *version, source));
    }
    return packages;
}

// Finding the source comes first and may itself run dotnet to load the NuGet configuration. The
// items start at "list" because ApplyArguments works from the status, which holds the call
// arguments with "tool".
PackageList DotNet::GetInstalledPackagesOfTool() {
    const auto source = GetInstalledPackagesSource();
    const auto status = Status();
    const auto process = PrepareProcess(Platform::PathFromUtf8(status->ExecutablePath));
    std::vector<std::string> items = {"list"};
    if (IsManifestInstance()) {
        items.insert(items.end(), {"--local", "--format", "json"});
    } else {
        items.emplace_back("--global");
    }
    status->ApplyArguments(process->StartInfo(), items);
    auto logger = TaskLogger()->CreateNew(LoggableTaskType::ListInstalledPackages, process);
    // Checked before dotnet runs, so a deleted manifest is reported as an error and not as a
    // project without tools. The log already exists at this point and has to be closed before the
    // throw.
    if (IsManifestInstance() && !fs::is_regular_file(Platform::PathFromUtf8(*manifestPath_))) {
        logger->Close(-1);
        throw Core::FileNotFoundError("The selected .NET tool manifest no longer exists.", *manifestPath_);
    }
    const auto result = RunListingProcess(process, logger);
    // Without this check a failed run with no output would look like an empty list of tools.
    if (result.ExitCode != 0) {
        throw Core::IoError("dotnet tool list failed: " + result.StandardError);
    }
    if (IsManifestInstance()) {
        return ParseManifestListing(result.StandardOutput, source);
    }
    return ParseInstalledPackages(Text::SplitOutputLines(result.StandardOutput), source);
}

} // namespace Lumapak::PackageEngine::DotNet
