// Details and installer hosts through the real built-in core, over sources served on the loopback
// interface: a REST source with a scripted manifest and a pre-indexed source of a generated
// catalogue. The core's repository is opened by the provider itself, from TAMSEL_APPROOT.

#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"

#include "IndexFixture.h"
#include "LoopbackHttp.h"
#include "ReferenceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

namespace Core = Vestrel::Tamsel::Core;
namespace Http = VkzTest::Http;
using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Net::Uri;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::Managers::ManagerSource;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDependency;
using Lumapak::PackageEngine::WinGet::InstallerPreference;
using Lumapak::PackageEngine::WinGet::TamselPackageDetailsProvider;
using Provider = TamselPackageDetailsProvider;
using Strings = std::vector<std::string>;

// Serves scripted answers by "<METHOD> <target>", keeps every request, and answers a HEAD of
// "/files/..." with a size of 12345 bytes.
class TamselDetailsLoopbackTest : public ::testing::Test {
protected:
    TamselDetailsLoopbackTest()
        : server_(
              [this](const Http::Request& request) -> std::optional<std::string> {
                  // Guards both the request list and the answers, because the handler may run on
                  // the server's thread while the test calls Serve or Requests.
                  const std::lock_guard lock(lock_);
                  // Recorded before an answer is chosen, so requests that end in 404 are kept too.
                  requests_.push_back(request);
                  const std::string line = request.Method + " " + request.Target;
                  if (request.Method == "HEAD" && request.Target.rfind("/files/", 0) == 0) {
                      // Decided before the table is searched, so no test has to serve the file
                      // itself. The body is empty and the length is given separately, which is all
                      // a size lookup needs.
                      return Http::Response(200, "OK", "", {}, false, std::string("12345"));
                  }
                  const auto found = answers_.find(line);
                  if (found == answers_.end()) {
                      // Whatever was not scripted is a 404, so a wrong path shows up as a failed
                      // load and not as a hanging request.
                      return Http::Response(404, "Not Found", "{}");
                  }
                  return Http::Response(200, "OK", found->second, {{"Content-Type", "application/json"}});
              },
              64) {
        // Lets the core take the test server's own addresses, which are plain HTTP on the loopback
        // interface.
        rules_.AllowLoopbackHttp = true;
    }

    // The line must equal the method, one blank and the full target, as in "GET /api/information".
    // Serving a line again replaces its body.
    void Serve(const std::string& line, std::string body) {
        const std::lock_guard lock(lock_);
        answers_[line] = std::move(body);
    }
    // Returns a copy, so a test can walk through it without holding the lock.
    std::vector<Http::Request> Requests() {
        const std::lock_guard lock(lock_);
        return requests_;
    }

    // A REST source "store" whose one package Vendor.App has version 1.2 with two installers: a
    // user-scope x64 one served here, and a machine-scope arm64 one elsewhere.
    void ServeRestPackage() {
        // Written to the folder TAMSEL_APPROOT names, where the provider's repository reads its
        // sources. The identifier "StoreId" is the one the information answer below reports.
        VkzTest::WriteFile(root_ / "sources.json", R"({"sources":[{"name":"store","kind":"Rest","arg":")" +
                                                       server_.Url("/api/") + R"(","identifier":"StoreId"}]})");
        // The three answers below cover the road to a manifest: the server's information, the
        // search that finds the package, and the manifest itself.
        Serve("GET /api/information", R"({"Data":{"SourceIdentifier":"StoreId","ServerSupportedVersions":["1.1.0"]}})");
        Serve("POST /api/manifestSearch", R"({"Data":[{"PackageIdentifier":"Vendor.App","PackageName":"App",)"
                                          R"("Publisher":"Vendor","Versions":[{"PackageVersion":"1.2"}]}]})");
        // Several values are there to meet a rule: the release notes "address" is no address and
        // must be dropped, Vendor.Runtime is named twice in different letter case and must come
        // out once, and the two installers differ in scope, architecture and host.
        Serve("GET /api/packageManifests/Vendor.App",
              R"({"Data":{"PackageIdentifier":"Vendor.App","Versions":[{"PackageVersion":"1.2",)"
              R"("DefaultLocale":{"PackageLocale":"en-US","Publisher":"Vendor","PackageName":"App",)"
              R"("Author":"A. Author","License":"MIT","LicenseUrl":"https://vendor.example/license",)"
              R"("PackageUrl":"https://vendor.example/app","ReleaseNotesUrl":"see the web site",)"
              R"("ShortDescription":"Short","Description":"Long","ReleaseNotes":"Fixes","Tags":["tools","editor"]},)"
              R"("PackageDependencies":["Vendor.Runtime [14.0]"],)"
              R"("Installers":[{"Architecture":"x64","InstallerType":"msi","Scope":"user",)"
              R"("InstallerUrl":")" +
                  server_.Url("/files/app.msi") +
                  R"(","InstallerSha256":"0A1B","ReleaseDate":"2024-05-01",)"
                  R"("Dependencies":{"PackageDependencies":[{"PackageIdentifier":"vendor.runtime [14.0]"},)"
                  R"({"PackageIdentifier":"Vendor.Helper"}]}},)"
                  R"({"Architecture":"arm64","InstallerType":"msi","Scope":"machine",)"
                  R"("InstallerUrl":"https://dl.vendor.example/app-arm64.msi","InstallerSha256":"FFFF"}]}]}})");
    }

    std::shared_ptr<Package> Row(const std::string& id, const std::string& source) {
        // One manager for all rows, kept for the whole program: each row's source is built over a
        // reference to it. The addresses of these sources are never used, as the core goes by the
        // name in sources.json.
        static const auto manager = std::make_shared<EngineTest::ReferenceManager>();
        return std::make_shared<Package>(id, id, "1.0", "1.0",
                                         std::make_shared<ManagerSource>(*manager, source, "https://source.example/"),
                                         manager);
    }
    // A new logger on each call, so the lines counted in a test belong to one load.
    NativeTaskLogger Log() { return NativeTaskLogger(nullptr, LoggableTaskType::LoadPackageDetails); }

    // The order of the members matters: the folder must exist before the variable below takes its
    // path, and it goes away after the variable has been put back.
    VkzTest::TempDir root_;
    VkzTest::ScopedEnv rootVariable_{"TAMSEL_APPROOT", root_.Path().string()};
    // No mode is given, so one set in the surrounding environment cannot change how the core picks
    // its sources.
    VkzTest::ScopedEnv modeVariable_{"TAMSEL_SOURCE_MODE", std::nullopt};
    Core::SourceAddressRules rules_;
    Core::ScopedSourceAddressRulesOverride useRules_{rules_};
    std::mutex lock_;
    std::map<std::string, std::string> answers_;
    std::vector<Http::Request> requests_;
    // Declared last, so it is destroyed first: the handler uses the lock, the answers and the
    // requests, and must not run once they are gone.
    Http::LoopbackServer server_;
};

TEST_F(TamselDetailsLoopbackTest, ARestPackagesManifestFillsTheDetailsAfterTheRetryWithoutThePreference) {
    ServeRestPackage();
    // The preference fits neither installer: the x64 one is for the user scope, the machine-scope
    // one is for arm64. The first show therefore selects nothing. With no size function given, the
    // provider measures the installer itself.
    Provider provider(Provider::ShowWithRepository, {}, [](const auto&) {
        return InstallerPreference{"machine", "x64"};
    });
    const auto row = Row("Vendor.App", "store");
    auto log = Log();

    // Everything below reads the filled details, so a failed load stops the test and prints the
    // log's error lines.
    ASSERT_TRUE(provider.LoadPackageDetails(row->Details(), log)) << ::testing::PrintToString(log.ErrorLines());

    const auto& details = row->Details();
    // The row was made with "1.0"; the manifest's version replaces it.
    EXPECT_EQ(details.AvailableVersion, "1.2");
    EXPECT_EQ(details.Publisher, "Vendor");
    EXPECT_EQ(details.Author, "A. Author");
    EXPECT_EQ(details.Description, "Long");
    EXPECT_EQ(details.License, "MIT");
    EXPECT_EQ(details.ReleaseNotes, "Fixes");
    EXPECT_EQ(details.HomepageUrl, "https://vendor.example/app");
    EXPECT_EQ(details.LicenseUrl, "https://vendor.example/license");
    EXPECT_EQ(details.ReleaseNotesUrl, std::nullopt);
    EXPECT_EQ(details.Tags, (Strings{"tools", "editor"}));
    EXPECT_EQ(details.InstallerUrl, server_.Url("/files/app.msi")) << "the x64 installer chosen on the second show";
    EXPECT_EQ(details.InstallerSize, 12345) << "measured by a HEAD request";
    EXPECT_EQ(details.InstallerHash, "0A1B");
    EXPECT_EQ(details.InstallerType, "msi");
    EXPECT_EQ(details.UpdateDate, "2024-05-01");
    // The manifest's own dependencies come first and keep their spelling. The installer's
    // "vendor.runtime [14.0]" is dropped as a repeat, while Vendor.Helper, named without brackets,
    // gets an empty version.
    EXPECT_EQ(details.Dependencies,
              (std::vector<PackageDependency>{{"Vendor.Runtime", "14.0", true}, {"Vendor.Helper", "", true}}));
    const auto lines = log.InfoLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        " No installer matches the configured scope/architecture, retrying without them"),
              lines.end());

    const auto requests = Requests();
    const auto searches = std::count_if(requests.begin(), requests.end(),
                                        [](const Http::Request& r) { return r.Target == "/api/manifestSearch"; });
    // The first show and the retry each search the source again, which proves that the second one
    // did not reuse the first one's repository.
    EXPECT_EQ(searches, 2) << "one repository per show";
    for (const auto& request : requests) {
        // The size lookup goes to /files/ and is left out; requests to the source must carry the
        // provider's user agent.
        if (request.Target.rfind("/api/", 0) == 0) {
            EXPECT_EQ(request.Header("User-Agent"), Provider::UserAgent()) << request.Target;
        }
    }
}

TEST_F(TamselDetailsLoopbackTest, InstallerHostsOfAVersionTheSourceStoresWithoutItsTrailingZero) {
    ServeRestPackage();
    const auto row = Row("Vendor.App", "store");
    // The log is shared by the tests of this process, so the warnings already there are counted
    // first and compared afterwards.
    const auto warnings = VkzTest::LogTexts(LevelWarn).size();

    // Without a show function the provider opens its own repository over sources.json. The source
    // knows only "1.2", so asking for "1.2.0" fails once and succeeds after the trailing zero is
    // cut.
    const auto hosts = Provider::TryGetInstallerHostsForVersion(*row, "1.2.0", nullptr, false, {}, {});

    ASSERT_TRUE(hosts);
    // With the flag false every installer counts, whatever machine it is for. Only host names are
    // kept: the test server's port is not part of its entry.
    EXPECT_EQ(*hosts, (Provider::HostSet{"127.0.0.1", "dl.vendor.example"}));
    EXPECT_EQ(VkzTest::LogTexts(LevelWarn).size(), warnings) << "the failed first attempt is not logged";

    // "1.3" has no zero segment to cut, so there is no second attempt, and the answer is absent
    // instead of an empty set.
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "1.3", nullptr, false, {}, {}), std::nullopt);
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "1.2", nullptr, true, {}, {}),
              (Provider::HostSet{"127.0.0.1"}))
        << "the installer the core selects for this machine";
}

TEST_F(TamselDetailsLoopbackTest, APreIndexedPackageGivesItsGeneratedManifestAndAMissingOneFails) {
    const auto catalog = VkzTest::IndexFixture::Catalog::Generate({5, 10});
    // The files are served under /cache, the address the source is given below, so the core finds
    // each by its path in the catalogue.
    for (const auto& [path, body] : catalog.ServedFiles()) {
        Serve("GET /cache/" + path, body);
    }
    VkzTest::WriteFile(root_ / "sources.json", R"({"sources":[{"name":"idx","kind":"PreIndexed","arg":")" +
                                                   server_.Url("/cache") + R"(","identifier":"Test.Source"}]})");
    {
        // A fresh index in the source's folder, so nothing is downloaded.
        const auto repository = Core::Repository::Open(Provider::CreateRepositoryOptions());
        // The path is asked of the repository itself, so the index lands exactly where the
        // provider will look. The enclosing block closes this repository before the provider opens
        // its own.
        const auto index = repository->PreindexedIndexPath(repository->Store().Sources->at(0));
        // The source has not been used yet, so its folder may not exist.
        std::filesystem::create_directories(index.parent_path());
        catalog.WriteSchema2(index);
    }
    // Takes the first package with both a hash and a latest version, since the generator also
    // makes some that lack one of them. It is copied out of the catalogue.
    const auto package = *std::find_if(catalog.Packages().begin(), catalog.Packages().end(),
                                       [](const auto& p) { return !p.HashIsNull && !p.LatestIsNull; });
    Strings measured;
    // The generated installer addresses end in ".invalid", a name reserved never to resolve, so
    // the size is scripted and the addresses asked for are kept.
    Provider provider(Provider::ShowWithRepository, [&](const Uri& address) {
        measured.push_back(address.ToString());
        return std::int64_t{99};
    });
    const auto row = Row(package.Id, "idx");
    auto log = Log();

    ASSERT_TRUE(provider.LoadPackageDetails(row->Details(), log)) << ::testing::PrintToString(log.ErrorLines());

    const auto& details = row->Details();
    // Rebuilt by the catalogue's rule from the id and its last version; for the generated package
    // the last entry is also the one the source offers as newest.
    const std::string address =
        "https://downloads.example.invalid/" + package.Id + "/" + package.Versions.back() + "/setup.exe";
    EXPECT_EQ(details.AvailableVersion, package.Versions.back());
    EXPECT_EQ(details.Publisher, package.Publisher);
    EXPECT_EQ(details.License, "Proprietary");
    EXPECT_EQ(details.Description, package.Name + " by " + package.Publisher) << "the short description";
    EXPECT_EQ(details.Tags, package.Tags);
    EXPECT_EQ(details.InstallerType, "exe");
    EXPECT_EQ(details.InstallerUrl, address);
    EXPECT_EQ(details.InstallerSize, 99);
    // Measured once, and only for the installer whose address went into the details.
    EXPECT_EQ(measured, Strings{address});
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, package.Versions.back(), nullptr, true, {}, {}),
              (Provider::HostSet{"downloads.example.invalid"}));

    // The source is real and only the id is unknown, so this goes through the core's own search
    // and not through a scripted failure.
    const auto missing = Row("Nobody.Has.This", "idx");
    auto missingLog = Log();
    EXPECT_FALSE(provider.LoadPackageDetails(missing->Details(), missingLog));
    ASSERT_EQ(missingLog.ErrorLines().size(), 1u);
    // The line may hold more than the core's message, so it is searched for and not compared
    // whole.
    EXPECT_NE(missingLog.ErrorLines()[0].find("no package matched the supplied query"), std::string::npos)
        << missingLog.ErrorLines()[0];
}

} // namespace
