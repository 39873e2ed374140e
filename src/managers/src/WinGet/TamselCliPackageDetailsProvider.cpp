/*
 * Loads a package's details by running the bundled Tamsel executable and reading the JSON manifest
 * it prints. LoadPackageDetails builds a query, RunShow turns it into one or more runs through
 * RunTamsel, and ApplyManifestJson picks an installer and copies the values into the details. The
 * preferred scope and architecture are not sent to the executable. They steer BestInstaller
 * afterwards, which takes its matching and ranking rules from TamselPackageDetailsProvider. A
 * failed step throws, and LoadPackageDetails turns the exception into log entries and a false
 * result.
 */
#include "Lumapak/PackageEngine/WinGet/TamselCliPackageDetailsProvider.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/Platform/Process.h"

#include <boost/json.hpp>

#include <optional>
#include <utility>

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace json = boost::json;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;
using OptionalText = std::optional<std::string>;

using Lumapak::Core::Text::IsBlank;

// A string property; any other kind counts as absent.
OptionalText StringOf(const json::object* element, std::string_view property) {
    if (element == nullptr) {
        return std::nullopt;
    }
    const auto* value = element->if_contains(property);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return std::string(value->get_string());
}

// The string elements of an array property; none when it is no array.
std::optional<std::vector<std::string>> StringArrayOf(const json::object* element, std::string_view property) {
    if (element == nullptr) {
        return std::nullopt;
    }
    const auto* value = element->if_contains(property);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    for (const auto& item : value->get_array()) {
        if (item.is_string()) {
            items.emplace_back(item.get_string());
        }
    }
    return items;
}

// Absent, blank, malformed and relative texts all give nullopt, so callers need one test before
// they use the address.
std::optional<Uri> AbsoluteAddress(const OptionalText& text) {
    if (IsBlank(text)) {
        return std::nullopt;
    }
    auto address = Uri::TryCreate(*text, UriKind::Absolute);
    if (!address || !address->IsAbsoluteUri()) {
        return std::nullopt;
    }
    return address;
}

// A value already in the details wins over the manifest, and a blank manifest value changes
// nothing.
void Fill(OptionalText& member, const OptionalText& value) {
    if (IsBlank(member) && !IsBlank(value)) {
        member = value;
    }
}

// The member receives the manifest's own text. The parsed address serves only as the test, so a
// relative link such as "docs/license" is dropped.
void FillAddress(OptionalText& member, const OptionalText& value) {
    if (IsBlank(member) && AbsoluteAddress(value)) {
        member = value;
    }
}

// Unlike Fill, this replaces an existing value. A blank value still leaves the old one in place,
// so a gap in the manifest does not erase what was known.
void Set(OptionalText& member, const OptionalText& value) {
    if (!IsBlank(value)) {
        member = value;
    }
}

// The best installer object for the scope and architecture (each optional), or null.
const json::object* BestInstaller(const json::object& root, const json::array& installers, const OptionalText& scope,
                                  const OptionalText& architecture) {
    // Root values stand in for fields that an installer entry leaves out. They are read once here
    // because the loop may need them for each entry.
    const auto rootPlatforms = StringArrayOf(&root, "Platform");
    const auto rootMinimum = StringOf(&root, "MinimumOSVersion");
    const auto rootScope = StringOf(&root, "Scope");
    const std::string current = TamselPackageDetailsProvider::CurrentArchitecture();
    const auto preferred = TamselPackageDetailsProvider::PreferredArchitectures(current);
    // This points into the installers array, so the result is valid only while the parsed document
    // is alive and unchanged.
    const json::object* best = nullptr;
    std::int32_t bestRank = 0;
    for (const auto& value : installers) {
        if (!value.is_object()) {
            continue;
        }
        const auto& installer = value.get_object();
        auto platforms = StringArrayOf(&installer, "Platform");
        // Only a missing or non-array Platform falls back to the root. An empty array on the
        // installer counts as present and therefore matches any platform.
        if (!platforms) {
            platforms = rootPlatforms;
        }
        // When neither the installer nor the root lists platforms, the empty list passes as "no
        // restriction".
        if (!TamselPackageDetailsProvider::MatchesCurrentPlatform(platforms.value_or(std::vector<std::string>{}))) {
            continue;
        }
        auto minimum = StringOf(&installer, "MinimumOSVersion");
        if (!minimum) {
            minimum = rootMinimum;
        }
        // An undeclared minimum becomes an empty text, which MatchesCurrentOsVersion accepts.
        if (!TamselPackageDetailsProvider::MatchesCurrentOsVersion(minimum.value_or(""))) {
            continue;
        }
        auto installerScope = StringOf(&installer, "Scope");
        if (!installerScope) {
            installerScope = rootScope;
        }
        // Scope rejects an entry only when both sides state one. With "machine" requested, a
        // "user" installer is skipped, while one with no scope here or at the root stays in.
        if (scope && installerScope && !Text::EqualsIgnoreCase(*installerScope, *scope)) {
            continue;
        }
        const auto installerArchitecture = StringOf(&installer, "Architecture");
        // An installer without an architecture is kept, but its rank of 0 puts it behind any entry
        // whose architecture matched. A requested architecture must match exactly apart from case;
        // without a request, any of the preferred ones will do.
        if (installerArchitecture) {
            if (architecture) {
                if (!Text::EqualsIgnoreCase(*installerArchitecture, *architecture)) {
                    continue;
                }
            } else if (std::none_of(preferred.begin(), preferred.end(), [&](const std::string& candidate) {
                           return Text::EqualsIgnoreCase(candidate, *installerArchitecture);
                       })) {
                continue;
            }
        }
        // With no requested architecture the machine's own becomes the target, so a native
        // installer outranks one that is merely on the preferred list.
        const auto rank = TamselPackageDetailsProvider::ArchitectureRank(installerArchitecture,
                                                                         architecture.value_or(current), preferred);
        // The strict comparison keeps the earlier entry on a tie, so manifest order decides
        // between equal ranks. The null test lets the first accepted entry in whatever its rank.
        if (best == nullptr || rank > bestRank) {
            best = &installer;
            bestRank = rank;
        }
    }
    return best;
}

} // namespace

TamselCliPackageDetailsProvider::TamselCliPackageDetailsProvider(std::filesystem::path executablePath,
                                                                 SizeResolver sizeResolver,
                                                                 PreferenceProvider preferenceProvider)
    : executablePath_(std::move(executablePath)), sizeResolver_(std::move(sizeResolver)),
      preferenceProvider_(std::move(preferenceProvider)) {
    // Calling an empty std::function throws, so both callables get a working default here and the
    // other methods can call them without a check.
    if (!sizeResolver_) {
        sizeResolver_ = [](const Uri& address) { return Lumapak::Core::CoreTools::GetFileSizeAsLong(address); };
    }
    if (!preferenceProvider_) {
        preferenceProvider_ = TamselPackageDetailsProvider::GetConfiguredInstallerPreference;
    }
}

// Returns true only after the whole manifest has been applied. Standard exceptions from the query,
// the preference lookup, the run or the parsing are logged and become false.
bool TamselCliPackageDetailsProvider::LoadPackageDetails(Packages::PackageDetails& details,
                                                         Logging::NativeTaskLogger& log) {
    const auto& package = details.GetPackage();
    try {
        // The empty version leaves the query without one, so BuildShowArguments adds no --version
        // and the executable chooses which version to show.
        const auto query = TamselPackageDetailsProvider::CreateQuery(package, "");
        const auto preference = preferenceProvider_(package);
        log.Log("Loading WinGet installer metadata with bundled Tamsel CLI");
        log.Log(" Query: " + TamselPackageDetailsProvider::FormatQueryForLog(query));
        log.Log(" Installer preference applied to the returned manifest: Scope=" + preference.Scope.value_or("") +
                ", Architecture=" + preference.Architecture.value_or(""));
        // RunShow finishes before ApplyManifestJson starts, so a failed run leaves the details as
        // they were.
        ApplyManifestJson(details, RunShow(query, log), preference, sizeResolver_);
        return true;
    } catch (const std::exception& error) {
        Logger::Warn("Could not load WinGet installer metadata with bundled Tamsel CLI for package " + package.Id() +
                         ": " + error.what(),
                     "LoadPackageDetails");
        try {
            log.Error(error);
        } catch (const std::exception&) {
            // A closed log keeps what it had; the answer still says the load failed.
        }
        return false;
    }
}

// An id takes precedence over a name, and blank parts are left out. Id "Foo.Bar" with Exact set
// and source "main" gives: show --id Foo.Bar --exact --source main --output json.
std::vector<std::string> TamselCliPackageDetailsProvider::BuildShowArguments(const TamselCore::PackageQuery& query,
                                                                             std::string_view source) {
    std::vector<std::string> arguments{"show"};
    if (!IsBlank(query.Id)) {
        arguments.insert(arguments.end(), {"--id", *query.Id});
    } else if (!IsBlank(query.Name)) {
        arguments.insert(arguments.end(), {"--name", *query.Name});
    }
    if (query.Exact) {
        arguments.emplace_back("--exact");
    }
    if (!Text::Trim(source).empty()) {
        arguments.insert(arguments.end(), {"--source", std::string(source)});
    }
    if (!IsBlank(query.Version)) {
        arguments.insert(arguments.end(), {"--version", *query.Version});
    }
    // ApplyManifestJson can read nothing but JSON, so this output format is requested whatever the
    // query holds.
    arguments.insert(arguments.end(), {"--output", "json"});
    return arguments;
}

// Tries the candidate sources in order and returns the first output that arrives without an
// exception. A query that names its source gets that single attempt. Otherwise a run without a
// source comes first, followed by one for each listed source: with "a" and "b" listed, that is up
// to three show runs.
std::string TamselCliPackageDetailsProvider::RunShow(const TamselCore::PackageQuery& query,
                                                     Logging::NativeTaskLogger& log) const {
    std::vector<std::string> candidates{query.Source.value_or("")};
    const bool named = !IsBlank(query.Source);
    if (!named) {
        for (auto& name : GetSourceNames(log)) {
            // Names that differ only in case count as the same source, which avoids repeating a
            // query. The blank first candidate is part of this comparison too.
            if (std::none_of(candidates.begin(), candidates.end(),
                             [&](const std::string& known) { return Text::EqualsIgnoreCase(known, name); })) {
                candidates.push_back(std::move(name));
            }
        }
    }
    // Holds the latest failure beyond its catch block, so that when each candidate fails the
    // caller gets the last real error instead of a general one.
    std::exception_ptr last;
    for (const auto& candidate : candidates) {
        const bool blank = Text::Trim(candidate).empty();
        log.Log(blank ? std::string(" Running source-less Tamsel CLI show query")
                      : " Running Tamsel CLI show query with source " + candidate);
        try {
            return RunTamsel(BuildShowArguments(query, candidate), log);
        } catch (const std::exception& error) {
            last = std::current_exception();
            log.Log(blank ? " Source-less Tamsel CLI show query failed: " + std::string(error.what())
                          : " Tamsel CLI show query failed for source " + candidate + ": " + error.what());
            if (named) {
                break;
            }
        }
    }
    if (last) {
        std::rethrow_exception(last);
    }
    throw Lumapak::Core::InvalidOperationError("Tamsel CLI did not return package details.");
}

// Supplies the extra candidates for RunShow. A failure is logged and gives an empty list, so the
// query without a source still gets its turn.
std::vector<std::string> TamselCliPackageDetailsProvider::GetSourceNames(Logging::NativeTaskLogger& log) const {
    try {
        const auto response = TamselCliHelper::DeserializeJson<TamselSourcesResponse>(
            RunTamsel(TamselCliHelper::SourceExportArguments(), log));
        std::vector<std::string> names;
        for (const auto& source : response.Sources.value_or(std::vector<TamselSourceRecord>{})) {
            if (!IsBlank(source.Name)) {
                names.push_back(*source.Name);
            }
        }
        return names;
    } catch (const std::exception& error) {
        log.Log(" Could not list bundled Tamsel CLI sources for retry: " + std::string(error.what()));
        return {};
    }
}

// Builds the exception text from what the process printed, with standard error ahead of standard
// output. If both are blank, exit code 5 gives "Tamsel exited with code 5."
std::string TamselCliPackageDetailsProvider::FailureMessage(std::int32_t exitCode, std::string_view standardError,
                                                            std::string_view standardOutput) {
    std::vector<std::string> printed;
    for (const auto text : {standardError, standardOutput}) {
        if (!Text::Trim(text).empty()) {
            printed.emplace_back(text);
        }
    }
    if (printed.empty()) {
        return "Tamsel exited with code " + std::to_string(exitCode) + ".";
    }
    return std::string(Text::Trim(Text::Join(printed, "\r\n")));
}

// Under the CLI lock and within the listing budget, as every run of the core executable; the
// details' own task log tells what ran, so the run keeps no process log.
std::string TamselCliPackageDetailsProvider::RunTamsel(const std::vector<std::string>& arguments,
                                                       Logging::NativeTaskLogger& log) const {
    // The lock is a local of this method, so it covers one run. RunShow takes it anew for the
    // source listing and for each candidate.
    const CliLockReleaser lock = AcquireCliLock();
    auto process = std::make_shared<Platform::Process>();
    auto& info = process->StartInfo();
    info.FileName = executablePath_;
    // Arguments are handed over as separate items, so a package name with spaces stays one
    // argument without quoting here.
    info.ArgumentList = arguments;
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    // Both streams are needed: standard output carries the JSON that callers parse, and standard
    // error feeds FailureMessage.
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    info.StandardErrorEncoding = "UTF-8";
    // The redirect changes the environment in the start info, so it has to come before the process
    // is run.
    if (Lumapak::Core::Security::IsAdministrator()) {
        const auto folder = Lumapak::Core::Data::AppPaths::RedirectTempToElevatedDirectory(info.Environment());
        log.Log("[WARN] Redirecting %TEMP% folder to " + Platform::PathToUtf8(folder) +
                ", since Lumapak was run as admin");
    }
    auto result = Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(
                      process, ManagerClasses::PackageManager::ListingTimeout, {}, nullptr,
                      ManagerClasses::PackageManager::ListingOutputLimit)
                      .Get();
    // The exit code is checked before truncation, so a failing run with too much output still
    // reports its own message.
    if (result.ExitCode != 0) {
        throw Lumapak::Core::InvalidOperationError(
            FailureMessage(result.ExitCode, result.StandardError, result.StandardOutput));
    }
    // JSON cut off at the limit is incomplete, so a truncated result counts as a failure even with
    // exit code 0.
    if (result.OutputTruncated) {
        throw Lumapak::Core::InvalidDataError("The core executable's output exceeded its limit.");
    }
    // A member of a local is not moved implicitly on return. The explicit move avoids copying what
    // may be a large text.
    return std::move(result.StandardOutput);
}

// Applies three policies: descriptive fields fill gaps only, the installer's hash and type and the
// release date replace old values, and the installer address is taken only when absolute. The
// sizeResolver is called without a check, so it must not be empty.
void TamselCliPackageDetailsProvider::ApplyManifestJson(Packages::PackageDetails& details, std::string_view text,
                                                        const InstallerPreference& preference,
                                                        const SizeResolver& sizeResolver) {
    // With an error code, parse reports bad input through the variable instead of throwing. Both
    // checks below run before the first write, so text that is not a JSON object leaves the
    // details untouched.
    boost::system::error_code error;
    const json::value document = json::parse(text, error);
    if (error) {
        throw Lumapak::Core::InvalidDataError("The package manifest is not JSON: " + error.message());
    }
    if (!document.is_object()) {
        throw Lumapak::Core::InvalidDataError("The package manifest is not a JSON object.");
    }
    const auto& root = document.get_object();
    const json::object* installer = nullptr;
    if (const auto* installers = root.if_contains("Installers");
        installers && installers->is_array() && !installers->get_array().empty()) {
        const auto& list = installers->get_array();
        // The choice loosens in three steps: the full preference first, then no scope or requested
        // architecture but still the platform, system version and preferred architectures, and
        // last the first entry as it stands. A "machine" preference against a manifest with only
        // "user" installers is thus settled in the second step.
        installer = BestInstaller(root, list, preference.Scope, preference.Architecture);
        if (installer == nullptr) {
            installer = BestInstaller(root, list, std::nullopt, std::nullopt);
        }
        if (installer == nullptr && list.front().is_object()) {
            installer = &list.front().get_object();
        }
    }

    Fill(details.Author, StringOf(&root, "Author"));
    const auto description = StringOf(&root, "Description");
    // The short description is used only when Description is missing or not a string. An empty
    // Description is still a string, so it blocks the fallback and Fill then ignores it.
    Fill(details.Description, description ? description : StringOf(&root, "ShortDescription"));
    Fill(details.License, StringOf(&root, "License"));
    Fill(details.Publisher, StringOf(&root, "Publisher"));
    Fill(details.ReleaseNotes, StringOf(&root, "ReleaseNotes"));
    FillAddress(details.HomepageUrl, StringOf(&root, "PackageUrl"));
    FillAddress(details.LicenseUrl, StringOf(&root, "LicenseUrl"));
    FillAddress(details.ReleaseNotesUrl, StringOf(&root, "ReleaseNotesUrl"));
    // Existing tags are kept as they are. Null and blank entries are skipped, so ["cli", null, "
    // "] gives just "cli", while a number or object rejects the manifest. Values are collected
    // apart and moved in at the end, so a throw leaves Tags empty.
    if (const auto* tags = root.if_contains("Tags"); details.Tags.empty() && tags && tags->is_array()) {
        std::vector<std::string> values;
        for (const auto& tag : tags->get_array()) {
            if (tag.is_string()) {
                if (!Text::Trim(std::string_view(tag.get_string())).empty()) {
                    values.emplace_back(tag.get_string());
                }
            } else if (!tag.is_null()) {
                throw Lumapak::Core::InvalidDataError("A tag of the package manifest is not a text.");
            }
        }
        details.Tags = std::move(values);
    }
    // StringOf accepts a null installer, so this line also works for a manifest without one. The
    // installer's own date goes before the root's.
    auto date = StringOf(installer, "ReleaseDate");
    Set(details.UpdateDate, date ? date : StringOf(&root, "ReleaseDate"));
    if (installer != nullptr) {
        Set(details.InstallerHash, StringOf(installer, "InstallerSha256"));
        Set(details.InstallerType, StringOf(installer, "InstallerType"));
        const auto address = StringOf(installer, "InstallerUrl");
        // Address and size are updated together, and the size is looked up only for an absolute
        // address. An exception from the resolver makes the whole load return false.
        if (const auto uri = AbsoluteAddress(address)) {
            details.InstallerUrl = address;
            details.InstallerSize = sizeResolver(*uri);
        }
    }
}

} // namespace Lumapak::PackageEngine::WinGet
