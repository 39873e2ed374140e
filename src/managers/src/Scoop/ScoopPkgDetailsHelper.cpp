/*
 * Fills a package's details from its Scoop manifest: it derives the manifest's address, has Scoop
 * print the manifest, and maps the JSON members onto the details. GetDetails_UnSafe drives these
 * steps; a failure to derive the address is logged and the rest goes on, while output that is not
 * a JSON object ends in an exception. The small readers at the top absorb the manifest's loose
 * shapes, where a member may be absent, a single value or an array. The installer size comes last
 * because it needs the address found in the manifest.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopPkgDetailsHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Managers/SourceFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/PackageEngine/Scoop/ScoopProcess.h"
#include "Lumapak/Platform/Process.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace Lumapak::PackageEngine::Scoop {

namespace {

using Core::Logging::Logger;
using Core::Net::Uri;
using Core::Net::UriKind;
namespace Text = Core::Text;

// A JSON value's text: a string's content, any other value's JSON text.
std::string TextOf(const boost::json::value& value) {
    // Serializing a string would keep its quotes, so strings are taken directly; the number 3
    // becomes "3" and the boolean true becomes "true".
    return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
}

std::optional<std::string> MemberText(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(TextOf(*value));
}

// An array's elements each followed by a line feed; any other value's text.
std::optional<std::string> LinesOf(const boost::json::object& object, std::string_view name) {
    // An absent member gives nullopt, but an empty array gives an empty text. The array ["a", "b"]
    // becomes "a" and "b", both ended by a line feed.
    const auto* value = object.if_contains(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_array()) {
        return TextOf(*value);
    }
    std::string text;
    for (const auto& element : value->as_array()) {
        text += TextOf(element) + "\n";
    }
    return text;
}

// An address as the details keep it: absolute or relative, none when the text is no address.
std::optional<std::string> AddressOf(const boost::json::value* value) {
    // Accepting null lets callers pass the result of if_contains without checking it first.
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto text = TextOf(*value);
    const auto uri = Uri::TryCreate(text, UriKind::RelativeOrAbsolute);
    return uri ? std::optional<std::string>(uri->ToString()) : std::nullopt;
}

// Each name of a text or an array of texts.
std::vector<std::string> NamesOf(const boost::json::value& value) {
    // Elements that are not strings are skipped, and a value that is neither string nor array
    // gives an empty list, so callers can loop over the result unconditionally.
    std::vector<std::string> names;
    if (value.is_string()) {
        names.emplace_back(value.as_string());
    } else if (value.is_array()) {
        for (const auto& element : value.as_array()) {
            if (element.is_string()) {
                names.emplace_back(element.as_string());
            }
        }
    }
    return names;
}

} // namespace

ScoopPkgDetailsHelper::ScoopPkgDetailsHelper(Scoop& manager) : BasePkgDetailsHelper(manager), scoop_(manager) {}

// The source's name is examined before its address pattern is used, because a source may be named
// by the manifest's own web address or local path. The result is nullopt when there is no source,
// no source address or no valid web address; a local path is returned as a file address without
// the web check.
std::optional<std::string> ScoopPkgDetailsHelper::GetManifestUrl(const Interfaces::IPackage& package) {
    const auto& source = package.Source();
    if (!source) {
        return std::nullopt;
    }
    const std::string url = source->Url();
    if (url.empty()) {
        return std::nullopt;
    }
    const std::string& name = source->Name();
    std::string address;
    if (name.rfind("http", 0) == 0) {
        address = name;
    } else if (name.find(":\\") != std::string::npos) {
        // A source named by a local manifest path: that file.
        return Core::Net::PathToFileUrl(name);
    } else if (url == Managers::SourceFactory::PlaceholderUrl()) {
        // Tested after the name, so a source with the placeholder address still yields a manifest
        // when its name says where that is.
        return std::nullopt;
    } else {
        // For the package id "git" the path added to the bucket's address is
        // "/blob/master/bucket/git.json".
        address = url + "/blob/master/bucket/" + package.Id() + ".json";
    }
    if (!Uri::TryCreateWebAddress(address)) {
        return std::nullopt;
    }
    return address;
}

std::optional<std::string> ScoopPkgDetailsHelper::PublisherOf(std::string_view homepage) {
    if (homepage.rfind(Scoop::CodeHostPrefix, 0) == 0) {
        const auto rest = homepage.substr(Scoop::CodeHostPrefix.size());
        // When there is no slash, find returns npos and substr takes the whole rest.
        const auto segment = rest.substr(0, rest.find('/'));
        return segment.empty() ? std::nullopt : std::optional<std::string>(segment);
    }
    const auto uri = Uri::TryCreate(homepage, UriKind::Absolute);
    if (!uri) {
        return std::nullopt;
    }
    const auto labels = Text::Split(uri->Host(), '.');
    if (labels.size() < 2) {
        return std::nullopt;
    }
    return std::string(labels[labels.size() - 2]);
}

void ScoopPkgDetailsHelper::FillFromManifest(Packages::PackageDetails& details, std::string_view manifest) {
    // The error code overload keeps a parse failure from throwing on its own, so malformed text,
    // empty text and a valid value that is not an object all end in the same exception.
    boost::system::error_code error;
    const auto parsed = boost::json::parse(boost::json::string_view(manifest.data(), manifest.size()), error);
    if (error || !parsed.is_object()) {
        throw Core::InvalidOperationError("Deserialized RawInfo was null");
    }
    const auto& root = parsed.as_object();
    details.Description = LinesOf(root, "description");
    details.AvailableVersion = MemberText(root, "version");
    // Compared as text, so both the boolean true and the string "true" match, and an absent member
    // does not.
    details.InstallerType = MemberText(root, "innsetup") == "true"
                                ? "Inno Setup (" + Core::CoreTools::Translate("extracted") + ")"
                                : Core::CoreTools::Translate("Scoop package");
    // An absent homepage becomes an empty text; the homepage and publisher are set only when the
    // text parses as a web address.
    const auto homepage = MemberText(root, "homepage").value_or("");
    if (const auto web = Uri::TryCreateWebAddress(homepage)) {
        details.HomepageUrl = web->ToString();
        details.Publisher = PublisherOf(web->ToString());
    }
    details.ReleaseNotes = LinesOf(root, "notes");
    // The license is either an object with an identifier and an address, or a plain value that is
    // used as the license's text.
    if (const auto* license = root.if_contains("license")) {
        if (license->is_object()) {
            details.License = MemberText(license->as_object(), "identifier");
            details.LicenseUrl = AddressOf(license->as_object().if_contains("url"));
        } else {
            details.License = TextOf(*license);
        }
    }
    // A top-level address takes precedence, and the per-architecture entries are consulted only
    // when there is none. In the array form the first address is paired with the first hash, so
    // that the two describe the same download.
    const auto* url = root.if_contains("url");
    const auto* hash = root.if_contains("hash");
    if (url != nullptr && url->is_array()) {
        if (!url->as_array().empty()) {
            details.InstallerUrl = AddressOf(&url->as_array().front());
        }
        if (hash != nullptr && hash->is_array() && !hash->as_array().empty()) {
            details.InstallerHash = TextOf(hash->as_array().front());
        }
    } else if (url != nullptr) {
        details.InstallerUrl = AddressOf(url);
        if (hash != nullptr) {
            details.InstallerHash = TextOf(*hash);
        }
    } else if (const auto* architecture = root.if_contains("architecture");
               architecture != nullptr && architecture->is_object() && !architecture->as_object().empty()) {
        const auto& entries = architecture->as_object();
        // Without a "64bit" entry the first one listed is used: entries "32bit" and "arm64", in
        // that order, give "32bit". The emptiness check above is what makes taking the first entry
        // valid.
        const auto* entry = entries.if_contains("64bit");
        if (entry == nullptr) {
            entry = &entries.begin()->value();
        }
        if (entry->is_object()) {
            details.InstallerUrl = AddressOf(entry->as_object().if_contains("url"));
            if (const auto* entryHash = entry->as_object().if_contains("hash")) {
                details.InstallerHash = TextOf(*entryHash);
            }
        }
    }
    // Only the object form can carry an address, so any other form leaves the release notes
    // address as it was.
    if (const auto* checkver = root.if_contains("checkver"); checkver != nullptr && checkver->is_object()) {
        details.ReleaseNotesUrl = AddressOf(checkver->as_object().if_contains("url"));
    }
    // Cleared first because the loops below only append; filling the same details twice would
    // otherwise list the dependencies twice.
    details.Dependencies.clear();
    if (const auto* depends = root.if_contains("depends")) {
        for (auto& name : NamesOf(*depends)) {
            // The last value separates the two kinds: true for names under "depends", false for
            // those under "suggest".
            details.Dependencies.push_back({std::move(name), std::string(), true});
        }
    }
    if (const auto* suggest = root.if_contains("suggest"); suggest != nullptr && suggest->is_object()) {
        // The feature names are dropped and only the packages kept: {"Editor": ["a", "b"],
        // "Shell": "c"} adds a, b and c.
        for (const auto& feature : suggest->as_object()) {
            for (auto& name : NamesOf(feature.value())) {
                details.Dependencies.push_back({std::move(name), std::string(), false});
            }
        }
    }
}

void ScoopPkgDetailsHelper::GetDetails_UnSafe(Packages::PackageDetails& details) {
    auto& package = details.GetPackage();
    // Caught separately because the manifest's address is only one of the details; the manifest
    // itself is read through Scoop and does not depend on it.
    try {
        if (auto manifestUrl = GetManifestUrl(package)) {
            details.ManifestUrl = std::move(*manifestUrl);
        }
    } catch (const std::exception& error) {
        Logger::Error("Cannot load package manifest URL", "GetDetails_UnSafe");
        Logger::Error(error, "GetDetails_UnSafe");
    }
    auto process = std::make_shared<Platform::Process>();
    const auto status = scoop_.Status();
    // The specifier is the source's name and the id, such as "main/git", or the bare id when the
    // source is named by a path or web address. GetPackageSpec throws on an invalid one, before
    // any process has been started.
    status->ApplyArguments(process->StartInfo(), {"cat", scoop_.GetPackageSpec(package)});
    auto& info = process->StartInfo();
    info.FileName = Platform::PathFromUtf8(status->ExecutablePath);
    info.UseShellExecute = false;
    info.CreateNoWindow = true;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    info.StandardOutputEncoding = "UTF-8";
    const auto logger = scoop_.TaskLogger()->CreateNew(Logging::LoggableTaskType::LoadPackageDetails, process);
    const auto run = ScoopProcess::Run(process, logger, ManagerClasses::PackageManager::ListingTimeout);
    // The output arrives as separate lines and is put back together, since the parser needs the
    // whole document at once.
    std::string manifest;
    for (const auto& line : run.Lines) {
        manifest += line + "\n";
    }
    FillFromManifest(details, manifest);
    // The stored address may be relative, so it is parsed again as an absolute one for the size
    // lookup.
    if (details.InstallerUrl) {
        details.InstallerSize =
            Core::CoreTools::GetFileSizeAsLong(Uri::TryCreate(*details.InstallerUrl, UriKind::Absolute));
    }
}

// Empty for any package, in line with the manager's capabilities, where CanListVersions is false.
std::vector<std::string> ScoopPkgDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr&) {
    return {};
}

} // namespace Lumapak::PackageEngine::Scoop
