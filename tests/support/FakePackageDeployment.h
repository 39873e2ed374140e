#pragma once
// An in-memory Windows Package Manager server for tests: the activation factory, the package
// manager object, catalog references, catalogs, packages and versions of
// Lumapak/Platform/PackageDeploymentApi.h, filled from a JSON fixture:
//
//   {
//     "activation": ["0x80040154", 0],     result of each activation attempt in turn (the last
//                                          repeats; none: every attempt succeeds); "noObject"
//                                          answers success without an object
//     "server": "/path/server.exe",        the server program every class names (none: no server)
//     "failures": {"GetPackageCatalogs": ["0x80070005", 0]},   result of each call in turn (0: the
//                                          call works; past the list every call works)
//     "catalogs": [{
//       "name": "winget", "id": "...", "type": "Microsoft.PreIndexed.Package", "argument": "https://...",
//       "lastUpdate": 638000000000000000,  the API's ticks; 0 or absent: unset
//       "connect": ["CatalogError", "Ok"], status of each Connect in turn (the last repeats; default Ok)
//       "localConnect": [...], "localFind": [...],   the same for each connection and search of a
//                                          composite catalog of local search behaviour holding it
//       "find": [{"status": "CatalogError", "extendedErrorCode": "0x8A15000F"}], each search's status
//                                          in turn (the last repeats; default Ok)
//       "failures": {"Connect": [...], "FindPackages": [...]},
//       "packages": [{"id": "...", "name": "...", "moniker": "...",
//                     "failures": {"Id": [...], "Name": [...], "DefaultInstallVersion": [...]},
//                     "versions": [{"version": "2.0", "channel": "", "publisher": "...",
//                                   "productCodes": [...], "packageFamilyNames": [...],
//                                   "metadata": {"author": "...", "packageUrl": "...", "tags": [...]},
//                                   "failures": {"Version": [...], "GetApplicableInstaller": [...]},
//                                   "installers": [{"type": "exe", "scope": "user", "architecture": "x64",
//                                                   "elevation": "required"}]}]}]   (or "prohibited",
//                                          "elevatesSelf"; absent: unknown)
//     }],
//     "installed": [{"id": "...", "name": "...", "version": "1.0", "channel": "", "publisher": "...",
//                    "productCodes": ["{...}"], "packageFamilyNames": ["..."],
//                    "updateAvailable": true,  (absent: the default install version's text differs)
//                    "failures": {...}, "installedFailures": {...}}],   of the package, of its installed version
//     "installedFind": [...]                   each search of the installed-packages catalog alone
//   }
//
// A failing call raises std::system_error in Platform::ComResultCategory(). Searches match the
// filters and selectors for real (every one must hold; CatalogDefault is the identifier, name or
// moniker). A composite catalog is served for the local search behaviour only (others E_NOTIMPL):
// each installed entry is joined with the first package of the member catalogs, in order, that
// has its identifier (ignoring case) or a version sharing a product code or family name with it;
// the installed-packages catalog is such a composite without members. Manager-level failures
// "LocalFindPackages" script the composite searches. The default install version is the first
// version of the empty channel, else the first.

#include "Lumapak/Platform/ComActivation.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VkzTest {

// One call's numbered results: entry n for the n-th call.
class CallScript {
public:
    CallScript() = default;
    explicit CallScript(std::vector<std::int32_t> results) : results_(std::move(results)) {}
    // The next call's result: its entry, 0 past the end.
    std::int32_t Next();
    std::size_t Calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> results_;
    std::size_t calls_ = 0;
};

struct FakeActivationAttempt {
    Lumapak::Platform::ComGuid Clsid{};
    std::uint32_t ClassContext = 0;
    Lumapak::Platform::ComGuid Iid{};
    bool operator==(const FakeActivationAttempt&) const = default;
};

class FakeDeploymentServer final : public Lumapak::Platform::IComActivationFactory,
                                   public std::enable_shared_from_this<FakeDeploymentServer> {
public:
    // Raises std::invalid_argument naming what does not read.
    static std::shared_ptr<FakeDeploymentServer> FromJson(std::string_view json);
    static std::shared_ptr<FakeDeploymentServer> FromFile(const std::filesystem::path& fixture);

    Lumapak::Platform::ComActivationResult CreateInstance(const Lumapak::Platform::ComGuid& clsid,
                                                          std::uint32_t classContext,
                                                          const Lumapak::Platform::ComGuid& iid) override;
    std::optional<std::filesystem::path> LocalServerImage(const Lumapak::Platform::ComGuid& clsid,
                                                          std::uint32_t classContext) override;

    // Every activation attempt so far, in order.
    std::vector<FakeActivationAttempt> Attempts() const;
    void SetServerImage(std::optional<std::filesystem::path> image);
    // The catalogs each local search (a composite catalog of local search behaviour) covered, in
    // order; an empty list for the installed-packages catalog alone.
    std::vector<std::vector<std::string>> LocalSearches() const;
    // The background update interval last set on each catalog, by name.
    std::map<std::string, std::optional<std::chrono::nanoseconds>> BackgroundUpdateIntervals() const;
    // The package manager object every successful activation hands out.
    std::shared_ptr<Lumapak::Platform::Deployment::IPackageManager> Manager() const { return manager_; }

    struct State;

private:
    FakeDeploymentServer() = default;

    mutable std::mutex mutex_;
    // Each attempt's result; "noObject" is kept as NoObject.
    std::vector<std::int32_t> activation_;
    std::vector<FakeActivationAttempt> attempts_;
    std::optional<std::filesystem::path> server_;
    std::shared_ptr<Lumapak::Platform::Deployment::IPackageManager> manager_;
    std::shared_ptr<void> journal_;

public:
    // An activation entry that succeeds without an object.
    static constexpr std::int32_t NoObject = 0x7FFF0001;
};

} // namespace VkzTest
