// The manager's set-up: properties, how Scoop is run, its version, specifiers, pinned installs and
// the manifests of local buckets.

#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Processes/ExecutableSearch.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/PowerShellLauncher.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Scoop/ScoopPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Scoop/ScoopPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Scoop/ScoopSourceHelper.h"
#include "Lumapak/PackageEngine/Scoop/ScoopVersion.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Process.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Scoop {

namespace {

using Core::Logging::Logger;
namespace Text = Core::Text;

// The release number of a "vX.Y.Z" word, as three numbers.
std::optional<std::array<std::uint64_t, 3>> FindReleaseNumber(std::string_view text) {
    const auto isWord = [](char c) { return Text::IsAsciiDigit(c) || Text::IsAsciiLetter(c) || c == '_'; };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != 'v' || (at > 0 && isWord(text[at - 1]))) {
            continue;
        }
        std::array<std::uint64_t, 3> parts{};
        std::size_t i = at + 1;
        bool ok = true;
        for (std::size_t part = 0; part < 3 && ok; ++part) {
            if (part > 0) {
                ok = i < text.size() && text[i] == '.';
                ++i;
            }
            const std::size_t start = i;
            while (ok && i < text.size() && Text::IsAsciiDigit(text[i])) {
                ++i;
            }
            ok = ok && i > start && i - start <= 18;
            if (ok) {
                parts[part] = std::stoull(std::string(text.substr(start, i - start)));
            }
        }
        if (ok && (i == text.size() || !isWord(text[i]))) {
            return parts;
        }
    }
    return std::nullopt;
}

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

Scoop::Scoop() : pinnedInstallVersions_(std::make_shared<const std::map<std::string, std::string>>()) {
    Managers::ManagerProperties properties;
    properties.Id = "scoop";
    properties.Name = "Scoop";
    properties.Description = Core::CoreTools::Translate(
        "Great repository of unknown but useful utilities and other interesting packages.<br>"
        "Contains: <b>Utilities, Command-line programs, General Software (extras bucket required)</b>");
    properties.IconId = "scoop_color";
    properties.IconGlyph = 0xE92F;
    properties.ExecutableName = "scoop";
    properties.InstallVerb = "install";
    properties.UpdateVerb = "update";
    properties.UninstallVerb = "uninstall";
    properties.DocumentationAnchor = "PACKAGE_MANAGERS.md#scoop";
    for (const auto name : KnownBucketNames) {
        properties.KnownSources.push_back(
            std::make_shared<Managers::ManagerSource>(*this, std::string(name), KnownBucketUrl(name)));
    }
    properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "main", KnownBucketUrl("main"));
    defaultSource_ = properties.DefaultSource;
    SetProperties(std::move(properties));

    Managers::ManagerCapabilities capabilities;
    capabilities.SupportedCustomArchitectures = {"x86", "x64", "arm64"};
    capabilities.SupportsCustomArchitectures = true;
    capabilities.CanUninstallBeforeUpdate = true;
    capabilities.CanListDependencies = true;
    capabilities.SupportsCustomVersions = true;
    capabilities.SupportsCustomScopes = true;
    capabilities.SupportsCustomSources = true;
    capabilities.KnowsSourcePackageCount = true;
    capabilities.CanListVersions = false;
    capabilities.UpdateHonorsVersion = false;
    SetCapabilities(std::move(capabilities));

    SetSourcesHelper(std::make_shared<ScoopSourceHelper>(*this));
    SetDetailsHelper(std::make_shared<ScoopPkgDetailsHelper>(*this));
    SetOperationHelper(std::make_shared<ScoopPkgOperationHelper>(*this));
}

std::string Scoop::InstalledListing::ToString() const {
    std::string ids;
    for (const auto& package : Packages) {
        ids += (ids.empty() ? "" : ", ") + package->Id();
    }
    std::string failure;
    if (Failure) {
        try {
            std::rethrow_exception(Failure);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
    }
    return "InstalledListing { Packages = [" + ids + "], Failure = " + failure + " }";
}

std::optional<std::int32_t> Scoop::CompareVersions(std::string_view a, std::string_view b) const {
    if (a.empty() || b.empty()) {
        return std::nullopt;
    }
    return ScoopVersion::Compare(b, a, '-');
}

std::string Scoop::KnownBucketUrl(std::string_view bucket) {
    // Scoop's official buckets are repositories of its own organisation, named in title case
    // except for the few spelled otherwise.
    static const std::map<std::string, std::string, std::less<>> repositories = {
        {"main", "Main"},
        {"extras", "Extras"},
        {"versions", "Versions"},
        {"nirsoft", "Nirsoft"},
        {"sysinternals", "Sysinternals"},
        {"php", "PHP"},
        {"nerd-fonts", "Nerd-Fonts"},
        {"nonportable", "Nonportable"},
        {"java", "Java"},
        {"games", "Games"},
    };
    const auto it = repositories.find(bucket);
    return std::string(CodeHostPrefix) + "ScoopInstaller/" +
           (it == repositories.end() ? std::string(bucket) : it->second);
}

std::string Scoop::BuildCallArguments(const fs::path& script) {
    return Core::Processes::PowerShellScriptCallArguments(Platform::PathToUtf8(script));
}

std::vector<fs::path> Scoop::FindCandidateExecutableFiles() {
    std::vector<fs::path> candidates;
    for (const auto& path : Core::Processes::WhichMultiple("scoop.ps1")) {
        candidates.emplace_back(path);
    }
    return candidates;
}

void Scoop::LoadManagerExecutableFile(bool& found, fs::path& path, std::string& callArguments) {
    const auto [pwshFound, pwsh] = Core::Processes::Which("pwsh.exe");
    path = pwshFound ? Platform::PathFromUtf8(pwsh) : Core::Data::CoreData::WindowsPowerShellPath();
    const auto [scriptFound, script] = GetExecutableFile();
    {
        std::lock_guard lock(lock_);
        scriptFound_ = scriptFound;
        script_ = script;
    }
    found = scriptFound;
    callArguments = BuildCallArguments(script);
}

std::vector<std::string> Scoop::GetOperationCallArgs(const fs::path& executable, std::string_view) {
    fs::path script;
    {
        std::lock_guard lock(lock_);
        if (!scriptFound_) {
            return {};
        }
        script = script_;
    }
    if (!Core::Processes::PowerShellLauncherWorks(executable, Core::Data::CoreData::PowerShellOperationLauncher())) {
        Logger::Warn("Not using -File for Scoop operations; falling back to -Command", "GetOperationCallArgs");
        return {};
    }
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", Platform::PathToUtf8(script)};
}

std::shared_ptr<Platform::Process> Scoop::PrepareProcess(std::string_view suffix) const {
    const auto status = Status();
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(status->ExecutablePath);
    info.Arguments = status->ExecutableCallArgs + std::string(suffix);
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    return process;
}

void Scoop::LoadManagerVersion(std::string& version) {
    auto process = PrepareProcess("--version");
    process->Start();
    process->StandardInput()->Close();
    auto output = ScoopProcess::ReadStdOutAsync(process);
    auto error = ScoopProcess::ReadStdErrAsync(process);
    Core::Processes::ManagedProcessRunner::Observe(output);
    Core::Processes::ManagedProcessRunner::Observe(error);
    if (!Core::Processes::WaitForExitAsync(process, {}).WaitFor(VersionTimeout)) {
        Logger::Warn("\"scoop --version\" did not finish after " + std::to_string(VersionTimeout.count()) +
                         " seconds, it will be killed and Scoop will be loaded with an unknown version",
                     "LoadManagerVersion");
        try {
            process->Kill(true);
        } catch (const std::exception& failure) {
            Logger::Warn(std::string("Could not kill the timed-out scoop version process: ") + failure.what(),
                         "LoadManagerVersion");
        }
    }
    const auto errorText = ScoopProcess::ReadWithTimeout(error, VersionReadTimeout);
    if (!errorText.empty()) {
        Logger::Warn("\"scoop --version\" reported errors: " + errorText, "LoadManagerVersion");
    }
    version = ScoopProcess::ReadWithTimeout(output, VersionReadTimeout);
    if (version.empty()) {
        version = Core::CoreTools::Translate("Unknown");
    }
}

std::string Scoop::RequireSafePackageSpec(std::string spec) {
    if (!Core::Processes::IsValidPackageIdentifier(spec)) {
        throw Core::InvalidOperationError("Refusing to build a Scoop command line for \"" + spec +
                                          "\": it is not a valid package specifier.");
    }
    return spec;
}

std::string Scoop::GetPackageSpec(const Interfaces::IPackage& package) const {
    const std::string source = package.Source() ? package.Source()->Name() : std::string();
    const bool bare = source.find("...") != std::string::npos || source.find(":\\") != std::string::npos ||
                      source.rfind("http", 0) == 0 || source == "<auto-generated>";
    return RequireSafePackageSpec(bare ? package.Id() : source + "/" + package.Id());
}

std::string Scoop::PinnedInstallKey(std::string_view id, const std::optional<std::string>& scope) {
    return (scope && *scope == "machine" ? "global/" : "user/") + std::string(id);
}

bool Scoop::IsPinnedInstall(const Interfaces::IPackage& package) const {
    return PinnedInstallVersions()->contains(PinnedInstallKey(package.Id(), package.Overrides().Scope));
}

std::shared_ptr<const std::map<std::string, std::string>> Scoop::PinnedInstallVersions() const {
    std::lock_guard lock(lock_);
    return pinnedInstallVersions_;
}

bool Scoop::UpdatesPinnedInstalls(std::string_view versionText) {
    const auto release = FindReleaseNumber(versionText);
    return release && *release >= std::array<std::uint64_t, 3>{0, 6, 0};
}

std::optional<Scoop::BucketManifest> Scoop::FindBucketManifestOnDisk(std::string_view id) const {
    if (!Core::Processes::IsValidPackageIdentifier(id) || id.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<fs::path> candidates;
    if (const auto scoopRoot = Platform::GetEnvironmentVariable("SCOOP"); scoopRoot && !scoopRoot->empty()) {
        candidates.emplace_back(*scoopRoot);
    }
    if (const auto profile = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile); !profile.empty()) {
        candidates.push_back(profile / "scoop");
    }
    std::optional<fs::path> root;
    for (const auto& candidate : candidates) {
        if (IsFolder(candidate / "buckets")) {
            root = candidate / "buckets";
            break;
        }
    }
    if (!root) {
        return std::nullopt;
    }
    std::vector<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*root, error)) {
        if (entry.is_directory(error)) {
            folders.push_back(Platform::PathToUtf8(entry.path().filename()));
        }
    }
    std::sort(folders.begin(), folders.end(), Text::OrdinalIgnoreCaseLess{});
    std::vector<std::string> order;
    for (const auto known : KnownBucketNames) {
        for (const auto& folder : folders) {
            if (Text::EqualsIgnoreCase(folder, known)) {
                order.emplace_back(known);
                break;
            }
        }
    }
    for (const auto& folder : folders) {
        const bool known = std::any_of(KnownBucketNames.begin(), KnownBucketNames.end(),
                                       [&](std::string_view name) { return Text::EqualsIgnoreCase(folder, name); });
        if (!known) {
            order.push_back(folder);
        }
    }
    for (const auto& bucket : order) {
        fs::path folder = *root / Platform::PathFromUtf8(bucket);
        if (!IsFolder(folder)) {
            // A known bucket's folder spelled in another case.
            for (const auto& name : folders) {
                if (Text::EqualsIgnoreCase(name, bucket)) {
                    folder = *root / Platform::PathFromUtf8(name);
                }
            }
        }
        if (IsFolder(folder / "bucket")) {
            folder /= "bucket";
        }
        const fs::path manifest = folder / Platform::PathFromUtf8(std::string(id) + ".json");
        if (!fs::is_regular_file(manifest, error)) {
            continue;
        }
        try {
            std::string bytes;
            if (const auto failure = Platform::ReadWholeFile(manifest, bytes)) {
                throw std::system_error(failure, "read");
            }
            const auto parsed = boost::json::parse(Text::DecodeText(bytes));
            const auto* version = parsed.is_object() ? parsed.as_object().if_contains("version") : nullptr;
            std::string text;
            if (version != nullptr) {
                text = version->is_string() ? std::string(version->as_string()) : boost::json::serialize(*version);
            }
            if (!text.empty()) {
                return BucketManifest{bucket, text};
            }
        } catch (const std::exception& failure) {
            Logger::Warn("Could not read the Scoop manifest " + Platform::PathToUtf8(manifest) + ": " + failure.what(),
                         "FindBucketManifestOnDisk");
        }
    }
    return std::nullopt;
}

} // namespace Lumapak::PackageEngine::Scoop
