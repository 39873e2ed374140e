/*
 * Finds out which NuGet feeds dotnet uses, and turns a requested package operation into dotnet
 * arguments. The source helper runs two nuget commands through the manager's RunTool, one for the
 * feeds and one for the configuration files, and joins the answers into a snapshot that callers
 * share until it is out of date. If the feeds cannot be read, a fallback snapshot with the default
 * source takes its place, so callers get a configuration and not an error. The operation helper
 * does not use the snapshot; it works from the package, the options and the manager's manifest
 * path.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/DotNet/DotNet.h"
#include "Lumapak/PackageEngine/DotNet/DotNetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/DotNet/DotNetSourceHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/NuGetConfigFiles.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/PathText.h"

#include <algorithm>

namespace Lumapak::PackageEngine::DotNet {

namespace {

namespace fs = std::filesystem;
namespace Text = Core::Text;
using Core::Logging::Logger;
using Enums::OperationType;
using Enums::OperationVeredict;
using NuGet::DotNetNuGetConfiguration;
using NuGet::NuGetConfiguredSource;
using Packages::InstallOptions;

// Matches the first line of a feed: "  1.  Local [Enabled]" gives the name "Local" and the state
// "Enabled". The name is matched greedily up to the last bracket, so "2. My [old] feed [Disabled]"
// gives "My [old] feed". The state words are English, which is why RunNuGet sets the output
// language.
const Text::Regex& SourceHeader() {
    static const Text::Regex pattern(R"(^\s*\d+\.\s+(?<name>.*\S)\s+\[(?<state>Enabled|Disabled)\]\s*$)");
    return pattern;
}

// Looser than SourceHeader and tried after it. A line that matches only here is a numbered feed
// whose state could not be read.
const Text::Regex& NumberedEntry() {
    static const Text::Regex pattern(R"(^\s*\d+\.\s+\S)");
    return pattern;
}

// An absolute URL as it is; a folder path (a drive path, a UNC path or a rooted path), which
// dotnet lists as it is, as its file URL; none for anything else.
std::optional<std::string> SourceAddress(std::string_view text) {
    // Paths are tested before the URI parser sees them, because "C:\feeds" could otherwise pass as
    // an address with the scheme "c". The length test comes first so that the three characters can
    // be read; "C:feeds" has no separator after the colon and is not taken as a drive path.
    const bool drivePath =
        text.size() >= 3 && Text::IsAsciiLetter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    if (drivePath || text.starts_with("\\\\") || text.starts_with('/')) {
        return Core::Net::PathToFileUrl(text);
    }
    const auto uri = Core::Net::Uri::TryCreate(text, Core::Net::UriKind::Absolute);
    if (uri && uri->IsAbsoluteUri()) {
        return std::string(text);
    }
    return std::nullopt;
}

} // namespace

// --- Sources ----------------------------------------------------------------------------------------

DotNetSourceHelper::DotNetSourceHelper(DotNet& manager) : BaseSourceHelper(manager), dotnet_(manager) {}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> DotNetSourceHelper::GetSources_UnSafe() {
    return GetConfiguration()->Sources();
}

// The lock is held while loading, so simultaneous callers wait for one load instead of each
// running dotnet. LoadConfiguration must not call back into this method. The returned pointer
// keeps its snapshot alive even after a later call replaces it.
std::shared_ptr<DotNetNuGetConfiguration> DotNetSourceHelper::GetConfiguration() {
    const std::lock_guard guard(lock_);
    if (!configuration_ || !configuration_->IsCurrent(MaxAge, RecheckInterval)) {
        configuration_ = LoadConfiguration();
    }
    return configuration_;
}

DotNetSourceHelper::NuGetRun DotNetSourceHelper::RunNuGet(const std::vector<std::string>& arguments) {
    std::vector<std::string> items = {"nuget"};
    items.insert(items.end(), arguments.begin(), arguments.end());
    const auto result =
        dotnet_.RunTool(Platform::PathFromUtf8(dotnet_.Status()->ExecutablePath),
                        Logging::LoggableTaskType::ListSources, items, {{"DOTNET_CLI_UI_LANGUAGE", "en"}});
    // A cut-off listing could pass for one with fewer feeds, so it is refused. LoadConfiguration
    // catches this and falls back to the default source.
    if (result.OutputTruncated) {
        throw Core::InvalidDataError("NuGet source output exceeded its limit.");
    }
    return {Text::SplitOutputLines(result.StandardOutput), result.ExitCode};
}

// The two commands do not weigh the same. If the feed listing fails, the result is the fallback;
// if only the list of configuration files fails, the feeds are still used in a snapshot marked
// incomplete. Exceptions end in the fallback too.
std::shared_ptr<DotNetNuGetConfiguration> DotNetSourceHelper::LoadConfiguration() {
    constexpr std::string_view caller = "LoadConfiguration";
    try {
        const auto listed = RunNuGet({"list", "source", "--format", "Detailed"});
        const auto configured =
            listed.ExitCode == 0 ? ParseSources(listed.Lines) : std::optional<std::vector<NuGetConfiguredSource>>();
        // Empty after a failed command or an entry that could not be read. A listing with no
        // enabled feeds is a valid, empty vector and does not lead to the fallback.
        if (!configured) {
            Logger::Warn("Could not read the NuGet sources of " + dotnet_.Name() + ", falling back to " +
                             dotnet_.Properties().DefaultSource->Name(),
                         caller);
            return Fallback();
        }
        const auto paths = RunNuGet({"config", "paths"});
        std::vector<fs::path> files;
        if (paths.ExitCode == 0) {
            for (const auto& line : paths.Lines) {
                const fs::path file = Platform::PathFromUtf8(Text::Trim(line));
                std::error_code error;
                // The error_code overload keeps an unreadable path from throwing, which would
                // discard the feeds already read. Lines that name no existing file are passed
                // over.
                if (!file.empty() && fs::is_regular_file(file, error)) {
                    files.push_back(file);
                }
            }
        }
        const auto settings = NuGet::NuGetConfigFiles::Read(files);
        // A snapshot whose configuration files could not be listed knows no mapping and no
        // credentials: it is not kept and publishes nothing, so this instance's feeds keep the
        // credentials of its last full load.
        const bool complete = paths.ExitCode == 0;
        auto snapshot = std::make_shared<DotNetNuGetConfiguration>(ToManagerSources(*configured), *configured, settings,
                                                                   files, complete);
        snapshot->PublishCredentials(dotnet_.CredentialOwner());
        return snapshot;
    } catch (const std::exception& error) {
        Logger::Warn("Could not read the NuGet configuration of " + dotnet_.Name(), caller);
        Logger::Warn(error.what(), caller);
        return Fallback();
    }
}

// A feed takes two lines, so the name waits in pending until its address follows. "1. Local
// [Enabled]" and then "/srv/feed" give Local with the file URL of that folder. A disabled header
// clears pending, and its address line is then ignored.
std::optional<std::vector<NuGetConfiguredSource>> DotNetSourceHelper::ParseSources(
    const std::vector<std::string>& lines) {
    static const int nameGroup = SourceHeader().GroupNumber("name");
    static const int stateGroup = SourceHeader().GroupNumber("state");
    std::optional<std::string> pending;
    std::vector<NuGetConfiguredSource> sources;
    for (const auto& line : lines) {
        if (const auto header = SourceHeader().Match(line)) {
            if (header.Group(stateGroup) == std::optional<std::string_view>("Enabled")) {
                pending = std::string(*header.Group(nameGroup));
            } else {
                pending.reset();
            }
            continue;
        }
        // One unreadable entry rejects the whole listing, since skipping it would silently lose a
        // feed.
        if (NumberedEntry().IsMatch(line)) {
            return std::nullopt;
        }
        if (pending && !Text::Trim(line).empty()) {
            if (auto address = SourceAddress(Text::Trim(line))) {
                sources.push_back({*pending, std::move(*address)});
            }
            // Cleared even if the line was no usable address, so that a later line is not taken
            // for this feed's address.
            pending.reset();
        }
    }
    return sources;
}

// Feeds with the gallery's address become the manager's own default source object, under its name
// and not the configured one, and it is added once however many entries share that address. Other
// feeds each get a new object.
std::vector<std::shared_ptr<Interfaces::IManagerSource>> DotNetSourceHelper::ToManagerSources(
    const std::vector<NuGetConfiguredSource>& configured) {
    const auto defaultSource = dotnet_.Properties().DefaultSource;
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources;
    for (const auto& source : configured) {
        if (source.Url == defaultSource->Url()) {
            if (std::find(sources.begin(), sources.end(), defaultSource) == sources.end()) {
                sources.push_back(defaultSource);
            }
            continue;
        }
        sources.push_back(std::make_shared<Managers::ManagerSource>(dotnet_, source.Key, source.Url));
    }
    return sources;
}

// The final false marks the snapshot as incomplete, as after a failed list of configuration files,
// so it is not kept and a later call tries again.
std::shared_ptr<DotNetNuGetConfiguration> DotNetSourceHelper::Fallback() {
    const auto defaultSource = dotnet_.Properties().DefaultSource;
    return std::make_shared<DotNetNuGetConfiguration>(
        std::vector<std::shared_ptr<Interfaces::IManagerSource>>{defaultSource},
        std::vector<NuGetConfiguredSource>{{defaultSource->Name(), defaultSource->Url()}}, NuGet::NuGetConfigSettings{},
        std::vector<fs::path>{}, false);
}

// --- Operations -------------------------------------------------------------------------------------

DotNetPkgOperationHelper::DotNetPkgOperationHelper(DotNet& manager)
    : BasePkgOperationHelper(manager), dotnet_(manager) {}

// Builds the arguments that follow "tool". Installing "dotnet-ef" at version 8.0.0 globally, with
// no other options, gives install, dotnet-ef, --global, --version, 8.0.0.
std::vector<std::string> DotNetPkgOperationHelper::GetOperationParameters(const Interfaces::PackagePtr& package,
                                                                          const InstallOptions& options,
                                                                          OperationType operation) {
    const auto properties = dotnet_.Properties();
    std::vector<std::string> items;
    switch (operation) {
    case OperationType::Install: items.push_back(properties.InstallVerb); break;
    case OperationType::Update: items.push_back(properties.UpdateVerb); break;
    case OperationType::Uninstall: items.push_back(properties.UninstallVerb); break;
    default: throw Core::InvalidDataError("Invalid package operation");
    }
    items.push_back(package->Id());
    // Every value is one argv item of its own, so none needs quoting.
    const auto& location = options.Get(InstallOptions::Text::CustomInstallLocation);
    if (!location.empty()) {
        items.emplace_back("--tool-path");
        items.push_back(location);
    }
    // The package's own override comes first, then the scope in the options, then that of the
    // package's identity. If all three are empty the tool is treated as global.
    std::string scope;
    if (package->Overrides().Scope) {
        scope = *package->Overrides().Scope;
    } else if (!options.Get(InstallOptions::Text::InstallationScope).empty()) {
        scope = options.Get(InstallOptions::Text::InstallationScope);
    } else {
        scope = package->Identity().Context().Scope().value_or("");
    }
    // dotnet does not accept --tool-path together with --global or --local, so a custom location
    // leaves the scope out.
    if (location.empty()) {
        if (scope != "user") {
            items.emplace_back("--global");
        } else {
            // The package's identity holds the manifest path in its canonical (upper-cased) form,
            // which names no file where paths keep their case; the instance holds it as given.
            const std::string manifest = dotnet_.ManifestPath().value_or("");
            std::error_code error;
            if (manifest.empty() || !fs::is_regular_file(Platform::PathFromUtf8(manifest), error)) {
                throw Core::FileNotFoundError("Local .NET tool operations require the selected, existing manifest.",
                                              Platform::PathFromUtf8(manifest));
            }
            items.insert(items.end(), {"--local", "--tool-manifest", manifest});
        }
    }
    // dotnet's uninstall command takes neither an architecture nor a version. An architecture
    // outside the supported list, the empty one included, is left out and dotnet chooses.
    if (operation != OperationType::Uninstall) {
        const auto& architecture = options.Get(InstallOptions::Text::Architecture);
        const auto architectures = dotnet_.Capabilities().SupportedCustomArchitectures;
        if (std::find(architectures.begin(), architectures.end(), architecture) != architectures.end()) {
            items.insert(items.end(), {"--arch", architecture});
        }
        if (!options.Version().empty()) {
            items.insert(items.end(), {"--version", options.Version()});
        }
    }
    for (auto& argument : options.EffectiveCustomArguments(operation)) {
        items.push_back(std::move(argument));
    }
    return items;
}

// Goes by the exit code alone; the output is not examined.
OperationVeredict DotNetPkgOperationHelper::GetOperationResult(const Interfaces::PackagePtr&, OperationType,
                                                               const std::vector<std::string>&,
                                                               std::int32_t returnCode) {
    return returnCode == 0 ? OperationVeredict::Success : OperationVeredict::Failure;
}

} // namespace Lumapak::PackageEngine::DotNet
