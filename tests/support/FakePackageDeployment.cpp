/*
 * Plays a package deployment service for tests, driven by a JSON fixture. FromJson builds a tree
 * of catalogs, packages and versions, and CreateInstance hands out the manager at its root. From
 * there calls go from manager to catalog reference, through Connect to a catalog, and through
 * FindPackages to packages and their versions. Before a call does its work it may draw a code from
 * a CallScript and throw, or a status from a Sequence and report it. References and catalogs are
 * made anew per call but share the fixture data, so the scripts go on counting across them.
 */
#include "FakePackageDeployment.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace VkzTest {

namespace json = boost::json;
namespace Platform = Lumapak::Platform;
namespace D = Lumapak::Platform::Deployment;

// Draws the code for this call; past the end of the list it gives 0, so a script runs out into
// success. With results {-5, 0} the calls give -5, 0, 0 and so on. The counter goes on past the
// end, which lets Calls report the true number of calls.
std::int32_t CallScript::Next() {
    std::lock_guard lock(mutex_);
    const std::size_t index = calls_++;
    return index < results_.size() ? results_[index] : 0;
}

std::size_t CallScript::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

namespace {

// Throws the error type that FromJson lets through unchanged. It isn't declared as never
// returning, which is why ResultCode and Named still end in a return after calling it.
void Fail(const std::string& what) { throw std::invalid_argument("fake deployment fixture: " + what); }

// A missing key and a JSON null both give an empty text, so callers can't tell them from "". A
// value of another kind fails the fixture.
std::string Text(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        Fail("\"" + std::string(key) + "\" is no text");
    }
    return std::string(value->as_string());
}

// A missing key gives an empty list. Unlike in Text, a null here isn't taken as missing and fails
// as "no list".
std::vector<std::string> Texts(const json::object& object, std::string_view key) {
    std::vector<std::string> texts;
    if (const auto* value = object.if_contains(key)) {
        if (!value->is_array()) {
            Fail("\"" + std::string(key) + "\" is no list");
        }
        for (const auto& item : value->as_array()) {
            if (!item.is_string()) {
                Fail("\"" + std::string(key) + "\" holds something other than texts");
            }
            texts.emplace_back(item.as_string());
        }
    }
    return texts;
}

// A number or "0x..." text.
std::int32_t ResultCode(const json::value& value) {
    // Both casts keep the low 32 bits, so a code may be written signed or unsigned: -2147467263
    // and 2147500033 give the same result. The parser uses uint64 just for numbers too large for
    // int64.
    if (value.is_int64()) {
        return static_cast<std::int32_t>(value.as_int64());
    }
    if (value.is_uint64()) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.as_uint64()));
    }
    if (value.is_string()) {
        const std::string text(value.as_string());
        // The one symbolic code. CreateInstance compares with it to report success without an
        // object.
        if (text == "noObject") {
            return FakeDeploymentServer::NoObject;
        }
        try {
            // Base 0 lets the prefix choose the base. "0x80004001" is read as 2147500033, and the
            // step through uint32 turns it into -2147467263, negative as Check and CreateInstance
            // expect of a failure. Text that stoul rejects drops out of the empty catch to the
            // Fail below.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(text, nullptr, 0)));
        } catch (const std::exception&) {
        }
    }
    Fail("a result code is neither a number nor a 0x text");
    return 0;
}

std::vector<std::int32_t> ResultCodes(const json::object& object, std::string_view key) {
    std::vector<std::int32_t> codes;
    if (const auto* value = object.if_contains(key)) {
        if (!value->is_array()) {
            Fail("\"" + std::string(key) + "\" is no list");
        }
        for (const auto& item : value->as_array()) {
            codes.push_back(ResultCode(item));
        }
    }
    return codes;
}

// Maps a call name to the script of codes that call draws from. Names aren't compared with the
// calls that exist, so a misspelt one loads without complaint and never fires. The scripts are
// held by shared pointer so that const methods can advance them and copies of a map go on with the
// same count.
std::map<std::string, std::shared_ptr<CallScript>> Failures(const json::object& object,
                                                            std::string_view key = "failures") {
    std::map<std::string, std::shared_ptr<CallScript>> scripts;
    if (const auto* value = object.if_contains(key)) {
        if (!value->is_object()) {
            Fail("\"failures\" is no object");
        }
        for (const auto& [name, list] : value->as_object()) {
            // ResultCodes looks a list up by key, so the bare list is wrapped in an object to
            // reuse its checks.
            json::object holder;
            holder["list"] = list;
            scripts[std::string(name)] = std::make_shared<CallScript>(ResultCodes(holder, "list"));
        }
    }
    return scripts;
}

// Runs at the start of a faked call and counts it. Only a negative code throws; 0, a positive code
// or a call without a script goes on. With "Connect": [0, "0x80004001"] the first Connect works,
// the second throws and the third works again.
void Check(const std::map<std::string, std::shared_ptr<CallScript>>& failures, const std::string& call) {
    const auto it = failures.find(call);
    if (it == failures.end()) {
        return;
    }
    if (const std::int32_t code = it->second->Next(); code < 0) {
        Platform::ThrowComResult(code, "fake " + call);
    }
}

// Looks a fixture's word up in a table of enum values. The comparison is exact, case included, so
// a typing error fails the load instead of turning into some default.
template <class E> E Named(std::string_view text, std::initializer_list<std::pair<std::string_view, E>> names) {
    for (const auto& [name, value] : names) {
        if (name == text) {
            return value;
        }
    }
    Fail("unknown name \"" + std::string(text) + "\"");
    return {};
}

D::ConnectResultStatus ConnectStatus(std::string_view text) {
    return Named<D::ConnectResultStatus>(
        text, {{"Ok", D::ConnectResultStatus::Ok},
               {"CatalogError", D::ConnectResultStatus::CatalogError},
               {"SourceAgreementsNotAccepted", D::ConnectResultStatus::SourceAgreementsNotAccepted}});
}

D::FindPackagesResultStatus FindStatus(std::string_view text) {
    return Named<D::FindPackagesResultStatus>(
        text, {{"Ok", D::FindPackagesResultStatus::Ok},
               {"BlockedByPolicy", D::FindPackagesResultStatus::BlockedByPolicy},
               {"CatalogError", D::FindPackagesResultStatus::CatalogError},
               {"InternalError", D::FindPackagesResultStatus::InternalError},
               {"InvalidOptions", D::FindPackagesResultStatus::InvalidOptions},
               {"AuthenticationError", D::FindPackagesResultStatus::AuthenticationError},
               {"AccessDenied", D::FindPackagesResultStatus::AccessDenied}});
}

// Reads one installer. Each of its four fields becomes "unknown" when it is missing or empty, so
// {} is a valid installer with nothing known about it.
D::PackageInstallerInfo Installer(const json::object& object) {
    D::PackageInstallerInfo info;
    info.InstallerType = Named<D::PackageInstallerType>(Text(object, "type").empty() ? "unknown" : Text(object, "type"),
                                                        {{"unknown", D::PackageInstallerType::Unknown},
                                                         {"inno", D::PackageInstallerType::Inno},
                                                         {"wix", D::PackageInstallerType::Wix},
                                                         {"msi", D::PackageInstallerType::Msi},
                                                         {"nullsoft", D::PackageInstallerType::Nullsoft},
                                                         {"zip", D::PackageInstallerType::Zip},
                                                         {"msix", D::PackageInstallerType::Msix},
                                                         {"exe", D::PackageInstallerType::Exe},
                                                         {"burn", D::PackageInstallerType::Burn},
                                                         {"msstore", D::PackageInstallerType::MSStore},
                                                         {"portable", D::PackageInstallerType::Portable}});
    // The fixture says "machine" where the enum says System; "system" would be refused as an
    // unknown name.
    info.Scope = Named<D::PackageInstallerScope>(Text(object, "scope").empty() ? "unknown" : Text(object, "scope"),
                                                 {{"unknown", D::PackageInstallerScope::Unknown},
                                                  {"user", D::PackageInstallerScope::User},
                                                  {"machine", D::PackageInstallerScope::System}});
    info.Architecture =
        Named<D::ProcessorArchitecture>(Text(object, "architecture").empty() ? "unknown" : Text(object, "architecture"),
                                        {{"x86", D::ProcessorArchitecture::X86},
                                         {"arm", D::ProcessorArchitecture::Arm},
                                         {"x64", D::ProcessorArchitecture::X64},
                                         {"neutral", D::ProcessorArchitecture::Neutral},
                                         {"arm64", D::ProcessorArchitecture::Arm64},
                                         {"unknown", D::ProcessorArchitecture::Unknown}});
    using Elevation = D::PackageInstallerElevationRequirement;
    info.ElevationRequirement =
        Named<Elevation>(Text(object, "elevation").empty() ? "unknown" : Text(object, "elevation"),
                         {{"unknown", Elevation::Unknown},
                          {"required", Elevation::ElevationRequired},
                          {"prohibited", Elevation::ElevationProhibited},
                          {"elevatesSelf", Elevation::ElevatesSelf}});
    return info;
}

// The two OrUnknown wishes exclude just the opposite scope, so UserOrUnknown takes User and
// Unknown. Plain User or System doesn't accept an installer whose scope is Unknown. The last
// return covers a value outside the enum.
bool ScopeFits(D::PackageInstallScope wanted, D::PackageInstallerScope scope) {
    switch (wanted) {
    case D::PackageInstallScope::Any: return true;
    case D::PackageInstallScope::User: return scope == D::PackageInstallerScope::User;
    case D::PackageInstallScope::System: return scope == D::PackageInstallerScope::System;
    case D::PackageInstallScope::UserOrUnknown: return scope != D::PackageInstallerScope::System;
    case D::PackageInstallScope::SystemOrUnknown: return scope != D::PackageInstallerScope::User;
    }
    return false;
}

// Declared ahead because versions point back to their catalog, while the catalog holds the
// packages that hold the versions. The way back is a weak pointer, as an owning one would close a
// cycle and keep the whole fixture alive.
struct CatalogData;

// One version, either offered by a catalog or installed. The fields are filled while the fixture
// loads and only read afterwards; what changes later is the call count inside the scripts. Code
// here that reads a field instead of calling the method draws no code from a script, so the choice
// between the two affects what a test sees.
class FakeVersion final : public D::IPackageVersionInfo {
public:
    std::string id, name, version, channel, publisher;
    std::vector<std::string> productCodes, familyNames;
    std::vector<D::PackageInstallerInfo> installers;
    std::optional<D::CatalogPackageMetadata> metadata;
    // The offering catalog; none for an installed entry.
    std::weak_ptr<CatalogData> catalog;
    std::map<std::string, std::shared_ptr<CallScript>> failures;

    std::string Id() const override {
        Check(failures, "Id");
        return id;
    }
    std::string DisplayName() const override { return name; }
    std::string Version() const override {
        Check(failures, "Version");
        return version;
    }
    std::string Channel() const override { return channel; }
    std::string Publisher() const override { return publisher; }
    std::vector<std::string> ProductCodes() const override { return productCodes; }
    std::vector<std::string> PackageFamilyNames() const override { return familyNames; }
    // Defined further down, as it needs FakeCatalog and the whole of CatalogData.
    std::shared_ptr<D::IPackageCatalog> PackageCatalog() const override;
    std::optional<D::CatalogPackageMetadata> GetCatalogPackageMetadata() const override {
        Check(failures, "GetCatalogPackageMetadata");
        return metadata;
    }
    std::optional<D::PackageInstallerInfo> GetApplicableInstaller(const D::InstallOptions& options) const override {
        Check(failures, "GetApplicableInstaller");
        // The first installer in fixture order that fits both conditions wins; there is no
        // ranking. An empty list of allowed architectures admits all of them. With a machine x64
        // and then a user x86 installer, a request for User without architectures gets the x86
        // one.
        for (const auto& installer : installers) {
            const bool architecture =
                options.AllowedArchitectures.empty() ||
                std::find(options.AllowedArchitectures.begin(), options.AllowedArchitectures.end(),
                          installer.Architecture) != options.AllowedArchitectures.end();
            if (architecture && ScopeFits(options.Scope, installer.Scope)) {
                return installer;
            }
        }
        return std::nullopt;
    }
};

// A package as a catalog offers it, as an installed entry, or as the two joined by
// FakeCompositeCatalog. An installed entry has no versions, a catalog's package has no installed
// version, and a joined one can have both. It has to stay copyable, since the join starts from a
// copy.
class FakePackage final : public D::ICatalogPackage {
public:
    std::string id, name, moniker, catalogId;
    std::shared_ptr<FakeVersion> installed;
    std::vector<std::shared_ptr<FakeVersion>> versions;
    // Three states: the fixture's or the join's true or false, or unset, which makes
    // IsUpdateAvailable work it out.
    std::optional<bool> updateAvailable;
    std::map<std::string, std::shared_ptr<CallScript>> failures;

    std::string Id() const override {
        Check(failures, "Id");
        return id;
    }
    std::string Name() const override {
        Check(failures, "Name");
        return name;
    }
    std::shared_ptr<D::IPackageVersionInfo> InstalledVersion() const override { return installed; }
    std::shared_ptr<D::IPackageVersionInfo> DefaultInstallVersion() const override {
        Check(failures, "DefaultInstallVersion");
        // Versions without a channel come first, whatever their place. For "2.0" in channel "beta"
        // followed by "1.9" without a channel this gives 1.9. When all versions have a channel the
        // first one is taken, and without versions the result is null.
        for (const auto& version : versions) {
            if (version->channel.empty()) {
                return version;
            }
        }
        return versions.empty() ? nullptr : versions.front();
    }
    // Keeps the fixture's order and doesn't sort, so a fixture that wants the newest version first
    // has to list it first.
    std::vector<D::PackageVersionId> AvailableVersions() const override {
        std::vector<D::PackageVersionId> ids;
        for (const auto& version : versions) {
            ids.push_back({catalogId, version->version, version->channel});
        }
        return ids;
    }
    // Version text and channel must both match exactly. The catalog identifier in the request
    // isn't compared; an unknown version gives null.
    std::shared_ptr<D::IPackageVersionInfo> GetPackageVersionInfo(const D::PackageVersionId& wanted) const override {
        for (const auto& version : versions) {
            if (version->version == wanted.Version && version->channel == wanted.Channel) {
                return version;
            }
        }
        return nullptr;
    }
    // As the fixture says, else: installed with a default install version of another version text.
    bool IsUpdateAvailable() const override {
        if (updateAvailable) {
            return *updateAvailable;
        }
        // This draws from the "DefaultInstallVersion" script and, for an installed package, from
        // the version's "Version" script, so either can make this method throw. An answer set
        // beforehand returns above without touching them.
        const auto available = DefaultInstallVersion();
        // The texts are compared for being different, not for order: an installed 2.0 with a
        // default of 1.9 also counts as an update. The installed version's field is read directly
        // and so leaves its "Version" script alone.
        return installed && available && available->Version() != installed->version;
    }
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char. Letters are changed byte by byte.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// An empty filter value matches any text with StartsWith and Contains. As Matches leaves out empty
// fields, such a filter finds the packages that have the field filled.
bool ValueMatches(std::string_view value, const D::PackageMatchFilter& filter) {
    switch (filter.Option) {
    case D::PackageFieldMatchOption::Equals: return value == filter.Value;
    case D::PackageFieldMatchOption::EqualsCaseInsensitive: return Lower(value) == Lower(filter.Value);
    case D::PackageFieldMatchOption::StartsWithCaseInsensitive: return Lower(value).starts_with(Lower(filter.Value));
    case D::PackageFieldMatchOption::ContainsCaseInsensitive:
        return Lower(value).find(Lower(filter.Value)) != std::string::npos;
    }
    return false;
}

// Collects the values of the field the filter names; one matching value is enough. Command and Tag
// collect nothing and so never match.
bool Matches(const FakePackage& package, const D::PackageMatchFilter& filter) {
    std::vector<std::string> values;
    switch (filter.Field) {
    case D::PackageMatchField::CatalogDefault: values = {package.id, package.name, package.moniker}; break;
    case D::PackageMatchField::Id: values = {package.id}; break;
    case D::PackageMatchField::Name: values = {package.name}; break;
    case D::PackageMatchField::Moniker: values = {package.moniker}; break;
    case D::PackageMatchField::ProductCode:
        // Product codes and family names are taken from the installed version alone. A catalog's
        // own packages have none, so these two fields find something only in a search over
        // installed entries, alone or joined.
        if (package.installed) {
            values = package.installed->productCodes;
        }
        break;
    case D::PackageMatchField::PackageFamilyName:
        if (package.installed) {
            values = package.installed->familyNames;
        }
        break;
    case D::PackageMatchField::Command:
    case D::PackageMatchField::Tag: break;
    }
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& value) { return !value.empty() && ValueMatches(value, filter); });
}

// The outcome of one search as the fixture sets it. The defaults mean that the search really runs.
struct FindScript {
    D::FindPackagesResultStatus status = D::FindPackagesResultStatus::Ok;
    std::int32_t extendedErrorCode = 0;
};

// Entry n for the n-th call, the last one past the end, `fallback` without entries.
template <class T> class Sequence {
public:
    std::vector<T> entries;
    // Unlike CallScript, which falls back to success, this stays at its last entry. With
    // {CatalogError, Ok} the first call gets CatalogError and later ones Ok; with {CatalogError}
    // alone the catalog stays broken. To let it recover, a fixture must end the list with "Ok".
    T Next(T fallback) {
        std::lock_guard lock(mutex);
        if (entries.empty()) {
            return fallback;
        }
        const std::size_t index = std::min(calls++, entries.size() - 1);
        return entries[index];
    }

private:
    std::mutex mutex;
    std::size_t calls = 0;
};

// The shared state behind the references and catalogs made for one fixture catalog. It lives
// behind shared pointers and can't be copied, since its sequences hold mutexes. The connect and
// find sequences serve the catalog by itself, the local ones its part in a composite.
struct CatalogData {
    D::PackageCatalogInfo info;
    std::vector<std::shared_ptr<FakePackage>> packages;
    std::map<std::string, std::shared_ptr<CallScript>> failures;
    Sequence<D::ConnectResultStatus> connect;
    Sequence<FindScript> find;
    // What a composite catalog of local search behaviour meets when this catalog is part of it.
    Sequence<D::ConnectResultStatus> localConnect;
    Sequence<FindScript> localFind;
    std::mutex mutex;
    std::optional<std::chrono::nanoseconds> backgroundInterval;
};

// What the fake's server saw of composite catalogs and local searches.
struct Journal {
    std::mutex mutex;
    std::vector<std::vector<std::string>> localSearches;
    // Keyed by catalog name, so a second setting for the same name replaces the first.
    std::map<std::string, std::optional<std::chrono::nanoseconds>> backgroundIntervals;
};

// Keeps packages for which all selectors and all filters hold, in the order given. With neither,
// every package matches, as all_of is true for an empty list.
D::FindPackagesResult Search(const std::vector<std::shared_ptr<FakePackage>>& packages,
                             const D::FindPackagesOptions& options) {
    D::FindPackagesResult result;
    for (const auto& package : packages) {
        const auto holds = [&](const D::PackageMatchFilter& filter) { return Matches(*package, filter); };
        if (!std::all_of(options.Selectors.begin(), options.Selectors.end(), holds) ||
            !std::all_of(options.Filters.begin(), options.Filters.end(), holds)) {
            continue;
        }
        // The limit is tested only once a further package has matched. With a limit of 2, exactly
        // two matches leave WasLimitExceeded as it was, and a third sets it and ends the search
        // without being added. A limit of 0 means no limit.
        if (options.ResultLimit != 0 && result.Matches.size() == options.ResultLimit) {
            result.WasLimitExceeded = true;
            break;
        }
        // Each match reports the same criteria: the first selector, else the first filter, else a
        // default one. It doesn't say which of several filters was decisive.
        const D::PackageMatchFilter criteria =
            options.Selectors.empty() ? (options.Filters.empty() ? D::PackageMatchFilter{} : options.Filters.front())
                                      : options.Selectors.front();
        result.Matches.push_back({package, criteria});
    }
    return result;
}

class FakeCatalog final : public D::IPackageCatalog {
public:
    explicit FakeCatalog(std::shared_ptr<CatalogData> data) : data_(std::move(data)) {}
    D::PackageCatalogInfo Info() const override { return data_->info; }
    bool IsComposite() const override { return false; }
    D::FindPackagesResult FindPackages(const D::FindPackagesOptions& options) override {
        // A thrown failure comes before the scripted status and doesn't use up an entry of it.
        // With one failing code for "FindPackages" and "find" set to CatalogError, the first call
        // throws and the second reports CatalogError.
        Check(data_->failures, "FindPackages");
        const FindScript script = data_->find.Next({});
        if (script.status != D::FindPackagesResultStatus::Ok) {
            D::FindPackagesResult result;
            result.Status = script.status;
            result.ExtendedErrorCode = script.extendedErrorCode;
            return result;
        }
        return Search(data_->packages, options);
    }

private:
    std::shared_ptr<CatalogData> data_;
};

// A handle to one catalog. Acceptance of source agreements belongs to this object, so a reference
// fetched again starts with false, while the scripts in the shared data go on where they were.
class FakeCatalogReference final : public D::IPackageCatalogReference {
public:
    FakeCatalogReference(std::shared_ptr<CatalogData> data, std::shared_ptr<Journal> journal)
        : data_(std::move(data)), journal_(std::move(journal)) {}
    D::PackageCatalogInfo Info() const override { return data_->info; }
    bool IsComposite() const override { return false; }
    bool AcceptSourceAgreements() const override {
        std::lock_guard lock(mutex_);
        return accept_;
    }
    void SetAcceptSourceAgreements(bool accept) override {
        std::lock_guard lock(mutex_);
        accept_ = accept;
    }
    void SetPackageCatalogBackgroundUpdateInterval(std::chrono::nanoseconds interval) override {
        // Checked before the journal is touched, so a call that throws leaves no interval behind.
        Check(data_->failures, "SetPackageCatalogBackgroundUpdateInterval");
        std::lock_guard lock(journal_->mutex);
        journal_->backgroundIntervals[data_->info.Name] = interval;
    }
    D::ConnectResult Connect() override {
        Check(data_->failures, "Connect");
        D::ConnectResult result;
        // The status comes from the script alone and accept_ plays no part. A test for refused
        // agreements has to list "SourceAgreementsNotAccepted" followed by "Ok", whether or not
        // the code under test sets the flag in between.
        result.Status = data_->connect.Next(D::ConnectResultStatus::Ok);
        if (result.Status == D::ConnectResultStatus::Ok) {
            result.PackageCatalog = std::make_shared<FakeCatalog>(data_);
        }
        return result;
    }
    // Lets the manager get from a reference to the data when it builds a composite.
    const std::shared_ptr<CatalogData>& Data() const { return data_; }

private:
    std::shared_ptr<CatalogData> data_;
    std::shared_ptr<Journal> journal_;
    mutable std::mutex mutex_;
    bool accept_ = false;
};

// Ignores case. Empty texts are skipped, as two blank product codes would otherwise tie unrelated
// packages together.
bool SharesAny(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) {
        return !x.empty() &&
               std::any_of(b.begin(), b.end(), [&](const std::string& y) { return Lower(x) == Lower(y); });
    });
}

// The catalog package an installed entry correlates with: the first package, catalogs in order,
// with a version sharing a product code or family name with the entry, or whose identifier is
// the entry's (ignoring case).
std::shared_ptr<FakePackage> Correlate(const FakePackage& entry,
                                       const std::vector<std::shared_ptr<CatalogData>>& members) {
    for (const auto& member : members) {
        for (const auto& package : member->packages) {
            // Identifier and shared codes are tested package by package, so order counts for more
            // than the kind of match: an earlier package that shares a product code wins over a
            // later one with the same identifier. The tests below read entry.installed, which must
            // not be null; InstalledCatalog sets it for each entry.
            if (Lower(package->id) == Lower(entry.id)) {
                return package;
            }
            for (const auto& version : package->versions) {
                if (SharesAny(version->productCodes, entry.installed->productCodes) ||
                    SharesAny(version->familyNames, entry.installed->familyNames)) {
                    return package;
                }
            }
        }
    }
    return nullptr;
}

// A composite catalog of local search behaviour: the installed entries, each joined with the
// catalog package it correlates with in the member catalogs.
class FakeCompositeCatalog final : public D::IPackageCatalog {
public:
    FakeCompositeCatalog(std::vector<std::shared_ptr<CatalogData>> members, std::shared_ptr<CatalogData> installed,
                         std::shared_ptr<Journal> journal, std::shared_ptr<CallScript> findFailures,
                         Sequence<FindScript>* installedFind)
        : members_(std::move(members)), installed_(std::move(installed)), journal_(std::move(journal)),
          findFailures_(std::move(findFailures)), installedFind_(installedFind) {}
    // Without members: the installed-packages catalog itself.
    D::PackageCatalogInfo Info() const override {
        if (members_.empty()) {
            return installed_->info;
        }
        D::PackageCatalogInfo info;
        info.Name = "Composite";
        return info;
    }
    bool IsComposite() const override { return !members_.empty(); }
    D::FindPackagesResult FindPackages(const D::FindPackagesOptions& options) override {
        // A null script means that no failure was set up. A throw here comes before the journal
        // entry and the member scripts, so such a search is neither listed in LocalSearches nor
        // counted by them.
        if (findFailures_) {
            if (const std::int32_t code = findFailures_->Next(); code < 0) {
                Platform::ThrowComResult(code, "fake composite FindPackages");
            }
        }
        std::vector<std::string> names;
        for (const auto& member : members_) {
            names.push_back(member->info.Name);
        }
        {
            // The block releases the journal before the search goes on. A search over the
            // installed packages alone is recorded as an empty list of names, and one that ends in
            // a scripted error status is recorded too.
            std::lock_guard lock(journal_->mutex);
            journal_->localSearches.push_back(names);
        }
        // The installed catalog's own sequence is drawn only when there are no members.
        FindScript outcome = members_.empty() ? installedFind_->Next({}) : FindScript{};
        for (const auto& member : members_) {
            // Each member's script is drawn even after another has failed, which keeps their
            // counts in step. The first status other than Ok is kept: for Ok, CatalogError,
            // AccessDenied the search reports CatalogError.
            const FindScript script = member->localFind.Next({});
            if (outcome.status == D::FindPackagesResultStatus::Ok) {
                outcome = script;
            }
        }
        if (outcome.status != D::FindPackagesResultStatus::Ok) {
            D::FindPackagesResult result;
            result.Status = outcome.status;
            result.ExtendedErrorCode = outcome.extendedErrorCode;
            return result;
        }
        // The join is made before filtering, so a search can match the catalog's name or moniker
        // as well as the installed product codes. It is rebuilt for each search.
        std::vector<std::shared_ptr<FakePackage>> joined;
        for (const auto& entry : installed_->packages) {
            const auto remote = Correlate(*entry, members_);
            if (!remote) {
                joined.push_back(entry);
                continue;
            }
            // Works on a copy, so the catalog's own package never gets an installed version. The
            // copy takes identifier, name and versions from the catalog, and its failures point to
            // the same scripts, so calls on it count for the catalog's package too. Scripts set on
            // the installed entry's package are left behind, while those on its installed version
            // come along.
            auto package = std::make_shared<FakePackage>(*remote);
            package->installed = entry->installed;
            package->updateAvailable = entry->updateAvailable;
            // Settles the answer during the search, so a later IsUpdateAvailable on the result
            // draws nothing. The price is that the "DefaultInstallVersion" and "Version" scripts
            // are drawn here, for each joined entry without a fixed answer, even if the filters
            // then drop it. A failing code there makes FindPackages itself throw.
            if (!package->updateAvailable) {
                const auto available = package->DefaultInstallVersion();
                package->updateAvailable = available && available->Version() != entry->installed->version;
            }
            joined.push_back(std::move(package));
        }
        return Search(joined, options);
    }

private:
    std::vector<std::shared_ptr<CatalogData>> members_;
    std::shared_ptr<CatalogData> installed_;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<CallScript> findFailures_;
    Sequence<FindScript>* installedFind_;
};

// What the manager returns for the installed packages and for a composite. It does nothing but
// carry the parts that Connect passes on to the catalog. Agreements count as accepted, and the two
// setters have no effect.
class FakeCompositeReference final : public D::IPackageCatalogReference {
public:
    FakeCompositeReference(std::vector<std::shared_ptr<CatalogData>> members, std::shared_ptr<CatalogData> installed,
                           std::shared_ptr<Journal> journal, std::shared_ptr<CallScript> findFailures,
                           Sequence<FindScript>* installedFind)
        : members_(std::move(members)), installed_(std::move(installed)), journal_(std::move(journal)),
          findFailures_(std::move(findFailures)), installedFind_(installedFind) {}
    // Without members: the installed-packages catalog itself.
    D::PackageCatalogInfo Info() const override {
        if (members_.empty()) {
            return installed_->info;
        }
        D::PackageCatalogInfo info;
        info.Name = "Composite";
        return info;
    }
    bool IsComposite() const override { return !members_.empty(); }
    bool AcceptSourceAgreements() const override { return true; }
    void SetAcceptSourceAgreements(bool) override {}
    void SetPackageCatalogBackgroundUpdateInterval(std::chrono::nanoseconds) override {}
    // Connects when every member's local connection works (each member's script advances).
    D::ConnectResult Connect() override {
        D::ConnectResult result;
        result.Status = D::ConnectResultStatus::Ok;
        for (const auto& member : members_) {
            // Drawn from the member's own failures under a name apart from "Connect". A throw ends
            // the loop, so the scripts of later members don't advance, whereas a bad status lets
            // it go on.
            Check(member->failures, "LocalConnect");
            const auto status = member->localConnect.Next(D::ConnectResultStatus::Ok);
            // Keeps the first status other than Ok. Without members the loop doesn't run and the
            // connection succeeds.
            if (result.Status == D::ConnectResultStatus::Ok) {
                result.Status = status;
            }
        }
        if (result.Status == D::ConnectResultStatus::Ok) {
            result.PackageCatalog =
                std::make_shared<FakeCompositeCatalog>(members_, installed_, journal_, findFailures_, installedFind_);
        }
        return result;
    }

private:
    std::vector<std::shared_ptr<CatalogData>> members_;
    std::shared_ptr<CatalogData> installed_;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<CallScript> findFailures_;
    Sequence<FindScript>* installedFind_;
};

// The root object a test's code receives. It owns the catalogs, the installed entries and the
// journal, and FromJson fills its fields before the server hands it out.
class FakePackageManager final : public D::IPackageManager {
public:
    std::vector<std::shared_ptr<CatalogData>> catalogs;
    std::shared_ptr<CatalogData> installed;
    std::map<std::string, std::shared_ptr<CallScript>> failures;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // The installed-packages catalog's local searches, when alone.
    Sequence<FindScript> installedFind;

    std::vector<std::shared_ptr<D::IPackageCatalogReference>> GetPackageCatalogs() override {
        Check(failures, "GetPackageCatalogs");
        std::vector<std::shared_ptr<D::IPackageCatalogReference>> references;
        for (const auto& catalog : catalogs) {
            references.push_back(std::make_shared<FakeCatalogReference>(catalog, journal));
        }
        return references;
    }
    std::shared_ptr<D::IPackageCatalogReference> GetPackageCatalogByName(std::string_view name) override {
        Check(failures, "GetPackageCatalogByName");
        for (const auto& catalog : catalogs) {
            // The name must match exactly, case included. An unknown name gives null and no error.
            if (catalog->info.Name == name) {
                return std::make_shared<FakeCatalogReference>(catalog, journal);
            }
        }
        return nullptr;
    }
    std::shared_ptr<D::IPackageCatalogReference> GetLocalPackageCatalog(D::LocalPackageCatalog catalog) override {
        Check(failures, "GetLocalPackageCatalog");
        if (catalog != D::LocalPackageCatalog::InstalledPackages) {
            Platform::ThrowComResult(Platform::ComResult::Code(0x80004001), "fake GetLocalPackageCatalog");
        }
        // The empty member list is what makes the reference and its catalog act as the
        // installed-packages catalog.
        return std::make_shared<FakeCompositeReference>(std::vector<std::shared_ptr<CatalogData>>{}, installed, journal,
                                                        LocalFindFailures(), &installedFind);
    }
    // Only the local search behaviour is served; others raise E_NOTIMPL.
    std::shared_ptr<D::IPackageCatalogReference> CreateCompositePackageCatalog(
        const D::CreateCompositePackageCatalogOptions& options) override {
        Check(failures, "CreateCompositePackageCatalog");
        if (options.SearchBehavior != D::CompositeSearchBehavior::LocalCatalogs) {
            Platform::ThrowComResult(Platform::ComResult::Code(0x80004001), "fake CreateCompositePackageCatalog");
        }
        std::vector<std::shared_ptr<CatalogData>> members;
        for (const auto& reference : options.Catalogs) {
            // Only references made by this fake for a single catalog are accepted. Others, a
            // composite or a null one included, give a null pointer here and are refused. The
            // members keep the order of the options, which decides which package an entry joins
            // with and whose error is reported.
            const auto* fake = dynamic_cast<const FakeCatalogReference*>(reference.get());
            if (fake == nullptr) {
                Platform::ThrowComResult(Platform::ComResult::Code(0x80070057), "fake CreateCompositePackageCatalog");
            }
            members.push_back(fake->Data());
        }
        return std::make_shared<FakeCompositeReference>(std::move(members), installed, journal, LocalFindFailures(),
                                                        &installedFind);
    }

private:
    // Searches over the installed packages and over composites share this one script, so its count
    // runs across both. It is read when the reference is made; null means no failures.
    std::shared_ptr<CallScript> LocalFindFailures() const {
        const auto it = failures.find("LocalFindPackages");
        return it == failures.end() ? nullptr : it->second;
    }
};

std::shared_ptr<D::IPackageCatalog> FakeVersion::PackageCatalog() const {
    Check(failures, "PackageCatalog");
    // The result is null for an installed version, which has no catalog, and when the catalog data
    // is gone. In a joined package the offered versions therefore lead to their catalog and the
    // installed one doesn't.
    const auto data = catalog.lock();
    return data ? std::make_shared<FakeCatalog>(data) : nullptr;
}

// Entries are objects; {} stands for a search that works. A wrong JSON kind throws out of as_array
// or as_object, and FromJson turns that into the fixture's error.
std::vector<FindScript> FindScripts(const json::object& object, std::string_view key) {
    std::vector<FindScript> scripts;
    if (const auto* finds = object.if_contains(key)) {
        for (const auto& find : finds->as_array()) {
            const auto& entry = find.as_object();
            FindScript script;
            script.status = FindStatus(Text(entry, "status").empty() ? "Ok" : Text(entry, "status"));
            if (const auto* code = entry.if_contains("extendedErrorCode")) {
                script.extendedErrorCode = ResultCode(*code);
            }
            scripts.push_back(script);
        }
    }
    return scripts;
}

D::CatalogPackageMetadata Metadata(const json::object& object) {
    D::CatalogPackageMetadata metadata;
    metadata.Author = Text(object, "author");
    metadata.Description = Text(object, "description");
    metadata.Publisher = Text(object, "publisher");
    metadata.License = Text(object, "license");
    metadata.ReleaseNotes = Text(object, "releaseNotes");
    metadata.PackageUrl = Text(object, "packageUrl");
    metadata.LicenseUrl = Text(object, "licenseUrl");
    metadata.ReleaseNotesUrl = Text(object, "releaseNotesUrl");
    if (object.contains("tags")) {
        metadata.Tags = Texts(object, "tags");
    }
    return metadata;
}

// Builds an offered or an installed version from the same keys. Identifier and name come from the
// package, so a version can't differ from it in these.
std::shared_ptr<FakeVersion> Version(const json::object& object, const std::string& id, const std::string& name) {
    auto version = std::make_shared<FakeVersion>();
    version->id = id;
    version->name = name;
    version->version = Text(object, "version");
    version->channel = Text(object, "channel");
    version->publisher = Text(object, "publisher");
    version->productCodes = Texts(object, "productCodes");
    version->familyNames = Texts(object, "packageFamilyNames");
    version->failures = Failures(object);
    // An empty "metadata" object still gives a value, with empty texts. Only leaving the key out
    // makes GetCatalogPackageMetadata return nothing.
    if (const auto* metadata = object.if_contains("metadata")) {
        version->metadata = Metadata(metadata->as_object());
    }
    if (const auto* installers = object.if_contains("installers")) {
        for (const auto& installer : installers->as_array()) {
            version->installers.push_back(Installer(installer.as_object()));
        }
    }
    return version;
}

std::shared_ptr<CatalogData> Catalog(const json::object& object) {
    auto catalog = std::make_shared<CatalogData>();
    catalog->info.Name = Text(object, "name");
    catalog->info.Id = Text(object, "id");
    catalog->info.Type = Text(object, "type");
    catalog->info.Argument = Text(object, "argument");
    if (const auto* ticks = object.if_contains("lastUpdate")) {
        catalog->info.LastUpdateTime = ticks->to_number<std::int64_t>();
    }
    // The connect lists hold plain status names, while the find lists hold objects, as those can
    // carry an error code as well.
    for (const auto& status : Texts(object, "connect")) {
        catalog->connect.entries.push_back(ConnectStatus(status));
    }
    for (const auto& status : Texts(object, "localConnect")) {
        catalog->localConnect.entries.push_back(ConnectStatus(status));
    }
    catalog->find.entries = FindScripts(object, "find");
    catalog->localFind.entries = FindScripts(object, "localFind");
    catalog->failures = Failures(object);
    if (const auto* packages = object.if_contains("packages")) {
        for (const auto& item : packages->as_array()) {
            // The catalog's identifier is copied into each package for AvailableVersions, so info
            // has to be filled before this loop.
            const auto& entry = item.as_object();
            auto package = std::make_shared<FakePackage>();
            package->id = Text(entry, "id");
            package->name = Text(entry, "name");
            package->moniker = Text(entry, "moniker");
            package->catalogId = catalog->info.Id;
            package->failures = Failures(entry);
            // Each version is also given its weak way back to the catalog, which PackageCatalog
            // follows.
            if (const auto* versions = entry.if_contains("versions")) {
                for (const auto& version : versions->as_array()) {
                    package->versions.push_back(Version(version.as_object(), package->id, package->name));
                    package->versions.back()->catalog = catalog;
                }
            }
            catalog->packages.push_back(std::move(package));
        }
    }
    return catalog;
}

// Returns a catalog even without an "installed" key, then with no packages, so the manager's
// installed pointer is never null after loading.
std::shared_ptr<CatalogData> InstalledCatalog(const json::object& root) {
    auto catalog = std::make_shared<CatalogData>();
    catalog->info.Name = "Installed";
    catalog->info.Id = "InstalledPackages";
    catalog->info.Type = "Microsoft.Predefined.InstalledSource";
    if (const auto* entries = root.if_contains("installed")) {
        for (const auto& item : entries->as_array()) {
            // One JSON object describes both the package and its installed version. Since both
            // have an "Id" call, the scripts are kept apart: "failures" goes to the package and
            // "installedFailures" to the version, replacing what Version read from "failures". No
            // moniker is read, so an entry has one only after joining a catalog package.
            const auto& entry = item.as_object();
            auto package = std::make_shared<FakePackage>();
            package->id = Text(entry, "id");
            package->name = Text(entry, "name");
            package->catalogId = catalog->info.Id;
            package->installed = Version(entry, package->id, package->name);
            package->installed->failures = Failures(entry, "installedFailures");
            package->failures = Failures(entry);
            if (const auto* update = entry.if_contains("updateAvailable")) {
                package->updateAvailable = update->as_bool();
            }
            catalog->packages.push_back(std::move(package));
        }
    }
    return catalog;
}

} // namespace

std::shared_ptr<FakeDeploymentServer> FakeDeploymentServer::FromJson(std::string_view text) {
    json::value document;
    try {
        document = json::parse(json::string_view(text.data(), text.size()));
    } catch (const std::exception& e) {
        Fail(std::string("not JSON: ") + e.what());
    }
    if (!document.is_object()) {
        Fail("the document is no object");
    }
    const auto& root = document.as_object();
    std::shared_ptr<FakeDeploymentServer> server(new FakeDeploymentServer());
    try {
        // The list is used by CreateInstance, one code per activation.
        server->activation_ = ResultCodes(root, "activation");
        // An absent or empty "server" leaves the image as the new server has it.
        if (const auto image = Text(root, "server"); !image.empty()) {
            server->server_ = image;
        }
        auto manager = std::make_shared<FakePackageManager>();
        manager->failures = Failures(root);
        if (const auto* catalogs = root.if_contains("catalogs")) {
            for (const auto& catalog : catalogs->as_array()) {
                manager->catalogs.push_back(Catalog(catalog.as_object()));
            }
        }
        manager->installed = InstalledCatalog(root);
        manager->installedFind.entries = FindScripts(root, "installedFind");
        // The server shares the manager's journal, which is how LocalSearches sees what the
        // catalogs record. It has to be taken before the move on the next line empties the
        // pointer.
        server->journal_ = manager->journal;
        server->manager_ = std::move(manager);
    } catch (const std::invalid_argument&) {
        // Passed on as it is, because Fail has already put its prefix on the message; the handler
        // below would add it a second time. That one is for other errors, such as those of the
        // JSON library.
        throw;
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    return server;
}

std::shared_ptr<FakeDeploymentServer> FakeDeploymentServer::FromFile(const std::filesystem::path& fixture) {
    std::ifstream in(fixture, std::ios::binary);
    if (!in) {
        Fail("cannot read " + fixture.string());
    }
    std::ostringstream text;
    // An empty file leaves the text empty, and the parser then refuses it as not JSON.
    text << in.rdbuf();
    return FromJson(text.str());
}

Platform::ComActivationResult FakeDeploymentServer::CreateInstance(const Platform::ComGuid& clsid,
                                                                   std::uint32_t classContext,
                                                                   const Platform::ComGuid& iid) {
    std::lock_guard lock(mutex_);
    // Counting and recording happen under one lock, so concurrent activations get different places
    // in the list. The attempt is recorded before its outcome is chosen, so failed ones are in
    // Attempts as well.
    const std::size_t index = attempts_.size();
    attempts_.push_back({clsid, classContext, iid});
    const std::int32_t code =
        activation_.empty() ? Platform::ComResult::Ok : activation_[std::min(index, activation_.size() - 1)];
    // Tested before the sign, so that the marker is never returned as a code itself.
    if (code == NoObject) {
        return {Platform::ComResult::Ok, nullptr};
    }
    if (code < 0) {
        return {code, nullptr};
    }
    // Each successful activation gets the same manager, so scripts and journal go on across
    // activations. A positive code is passed along with the object.
    return {code, manager_};
}

std::optional<std::filesystem::path> FakeDeploymentServer::LocalServerImage(const Platform::ComGuid&, std::uint32_t) {
    std::lock_guard lock(mutex_);
    return server_;
}

std::vector<FakeActivationAttempt> FakeDeploymentServer::Attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::vector<std::vector<std::string>> FakeDeploymentServer::LocalSearches() const {
    // Journal is known only inside this source, so the server's member can't name the type and it
    // is cast back here. This holds as long as FromJson stores nothing else in journal_.
    const auto journal = std::static_pointer_cast<Journal>(journal_);
    std::lock_guard lock(journal->mutex);
    // A copy made under the journal's lock, with one list of member names per search in the order
    // they ran. Searches may go on while the caller reads it.
    return journal->localSearches;
}

// A catalog whose interval was never set has no entry, and setting it on a composite reference
// leaves none either.
std::map<std::string, std::optional<std::chrono::nanoseconds>> FakeDeploymentServer::BackgroundUpdateIntervals() const {
    const auto journal = std::static_pointer_cast<Journal>(journal_);
    std::lock_guard lock(journal->mutex);
    return journal->backgroundIntervals;
}

// Replaces the fixture's "server" while a test runs; nullopt makes LocalServerImage report none
// from then on.
void FakeDeploymentServer::SetServerImage(std::optional<std::filesystem::path> image) {
    std::lock_guard lock(mutex_);
    server_ = std::move(image);
}

} // namespace VkzTest
