// The COM back end over the in-memory server: activation, search, sources, versions and details.

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "NativeWinGetSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace WinGetTest;
using Lumapak::Core::Logging::Logger;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDetails;

// Adds a way to make a package row by hand, for the tests that ask for versions or details without
// running a search first.
class NativeWinGetHelperTest : public NativeFixture {
protected:
    // The identifier doubles as the name and both version texts are 1.0. The source is looked up
    // by name through the manager's own factory, so the row refers to a source the manager knows.
    Interfaces::PackagePtr RowOn(const std::string& id, const std::string& source) {
        return std::make_shared<Package>(id, id, "1.0", "1.0",
                                         manager_->SourcesHelper()->Factory()->GetSourceOrDefault(source), manager_);
    }
};

// The query "tool" finds four distinct pairs here: three in winget and Vendor.Tool again in
// msstore. Vendor.Tool matches by name, identifier and moniker at once, which exercises the
// merging of duplicates. Broken.Tool fails when its name is read, and the offline catalog sits
// between the two working ones to show that a failed connection does not stop the catalogs after
// it.
const std::string SearchFixture = R"json({
  "catalogs": [
    {"name": "winget", "id": "W", "packages": [
      {"id": "Vendor.Tool", "name": "Tool", "moniker": "tool", "versions": [{"version": "2.0"}]},
      {"id": "Broken.Tool", "name": "Broken Tool", "failures": {"Name": ["0x80004005"]}, "versions": [{"version": "1.0"}]},
      {"id": "Other.Tooling", "name": "Other", "versions": [{"version": "1.0"}]},
      {"id": "Unrelated", "name": "Unrelated", "versions": [{"version": "1.0"}]}]},
    {"name": "offline", "id": "X", "connect": ["CatalogError"]},
    {"name": "msstore", "id": "S", "packages": [
      {"id": "Vendor.Tool", "name": "Tool (Store)", "versions": [{"version": "2.1"}]}]}]
})json";

struct Found {
    std::string name, id, version, source;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.name << "|" << f.id << "|" << f.version << "@" << f.source;
}

// Keeps the order of the list, so comparing the result checks the order of the rows along with
// their content.
std::vector<Found> Describe(const Interfaces::PackageList& packages) {
    std::vector<Found> found;
    for (const auto& p : packages) {
        found.push_back({p->Name(), p->Id(), p->Version(), p->Source()->Name()});
    }
    return found;
}

// Each number in the activation list answers one attempt: 0 succeeds and 0x80040154 is COM's
// "class not registered". With ["0x80040154", 0] the first mode fails and the second is used; with
// the failure alone no mode answers and the command line becomes the back end.
TEST_F(NativeWinGetHelperTest, ActivatesThroughTheModeThatAnswers) {
    struct Case {
        const char* activation;
        // No mode means that no native back end is expected; the message is then not looked at.
        std::optional<std::string> mode;
        std::string message;
    };
    const Case cases[] = {
        {"[0]", "packaged COM registration", "Connected to WinGet API using packaged COM activation."},
        {R"(["0x80040154", 0])", "lower-trust COM registration",
         "Connected to WinGet API using lower-trust COM activation."},
        {R"(["0x80040154"])", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activation);
        const auto server =
            VkzTest::FakeDeploymentServer::FromJson(std::string(R"({"activation": )") + c.activation + "}");
        Lumapak::Platform::ScopedComActivationFactoryOverride factory(server);
        // The log is shared by the whole process and keeps the entries of earlier passes, so only
        // those after this position are examined.
        const std::size_t logBefore = Logger::GetLogs().size();
        const auto manager = std::make_shared<WinGet>(ReferenceOptions(false));
        manager->Initialize();
        const auto native = std::dynamic_pointer_cast<NativeWinGetHelper>(WinGet::ActiveBackEnd());
        ASSERT_EQ(native != nullptr, c.mode.has_value());
        // The remaining checks read from the native helper, which does not exist when activation
        // failed.
        if (!native) {
            EXPECT_EQ(ActiveKind(), BackEndKind::WinGetCli);
            continue;
        }
        EXPECT_EQ(native->ActivationMode(), *c.mode);
        std::vector<std::string> lines;
        const auto logs = Logger::GetLogs();
        for (std::size_t i = logBefore; i < logs.size(); ++i) {
            lines.push_back(logs[i].Content);
        }
        const auto message = std::find(lines.begin(), lines.end(), c.message);
        ASSERT_NE(message, lines.end());
        // Guards the next comparison, which reads the entry after the message. The two lines must
        // be adjacent, not merely both present.
        ASSERT_NE(message + 1, lines.end());
        EXPECT_EQ(*(message + 1),
                  "WinGet activation mode selected: " + *c.mode + " | Source: " + native->ActivationSource());
        EXPECT_EQ(NativeWinGetHelper::CurrentManager(), server->Manager());
    }
}

// Rows follow the order of the catalogs and, within one, the order of first occurrence. The same
// identifier in winget and msstore stays two rows, since duplicates are merged per catalog only.
TEST_F(NativeWinGetHelperTest, SearchListsEachCatalogsPackageOnceInOrderOfFirstOccurrence) {
    Start(SearchFixture);
    const auto found = helper_->FindPackages_UnSafe("tool");
    EXPECT_EQ(Describe(found), (std::vector<Found>{{"Tool", "Vendor.Tool", "2.0", "winget"},
                                                   {"Other", "Other.Tooling", "1.0", "winget"},
                                                   {"Tool (Store)", "Vendor.Tool", "2.1", "msstore"}}));
    for (const auto& package : found) {
        // Search rows are offers to install, so they must not count as updates although they come
        // from the same back end.
        EXPECT_FALSE(package->OffersUpdate());
        EXPECT_EQ(NativePackageHandler::StateOf(package->IdentityHash()), (NativePackageHandler::KeyState{true}));
    }
    const auto log = LastLog(LoggableTaskType::FindPackages);
    ASSERT_NE(log, nullptr);
    const auto errors = log->ErrorLines();
    // The third line is the first error itself, following its heading; only its presence is
    // required, not its wording.
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[0], "WinGet: Catalog offline failed to connect.");
    // Four is the number of distinct matches, not of raw ones: Vendor.Tool, Broken.Tool and
    // Other.Tooling in winget, and Vendor.Tool in msstore.
    EXPECT_EQ(errors[1], "WinGet: 1 of 4 search results could not be read. First error:");
    // A failed catalog and an unreadable result leave the task successful as long as some rows
    // could be read.
    EXPECT_EQ(log->ReturnCode(), 0);
}

// Two empty results are told apart by the return code. "broken" matches only Broken.Tool, whose
// name cannot be read, so the task failed; the other query matches no package, which is a valid
// answer and ends with 0.
TEST_F(NativeWinGetHelperTest, SearchWithNothingReadableEndsItsLogAsFailed) {
    Start(SearchFixture);
    EXPECT_TRUE(helper_->FindPackages_UnSafe("broken").empty());
    EXPECT_EQ(LastLog(LoggableTaskType::FindPackages)->ReturnCode(), 1);
    EXPECT_TRUE(helper_->FindPackages_UnSafe("nothing matches").empty());
    EXPECT_EQ(LastLog(LoggableTaskType::FindPackages)->ReturnCode(), 0);
}

TEST_F(NativeWinGetHelperTest, UnreadableResultsAreCountedAmongTheDistinctMatches) {
    std::string packages;
    for (int i = 0; i < 10; ++i) {
        // The name fails where i % 3 is 1, that is for items 1, 4 and 7: three of ten, which
        // leaves seven rows. The identifiers are P0 to P9, so the query "item" can match by name
        // only.
        packages += std::string(i ? "," : "") + R"({"id": "P)" + std::to_string(i) + R"(", "name": "Item )" +
                    std::to_string(i) + "\"" + (i % 3 == 1 ? R"(, "failures": {"Name": ["0x80004005"]})" : "") +
                    R"(, "versions": [{"version": "1"}]})";
    }
    Start(R"({"catalogs": [{"name": "winget", "packages": [)" + packages + "]}]}");
    EXPECT_EQ(helper_->FindPackages_UnSafe("item").size(), 7u);
    const auto log = LastLog(LoggableTaskType::FindPackages);
    EXPECT_EQ(log->ErrorLines().front(), "WinGet: 3 of 10 search results could not be read. First error:");
    EXPECT_EQ(log->ReturnCode(), 0);
}

// The limit applies to each catalog by itself: winget gives 100 of its 105 packages and msstore
// still adds its one, which makes 101. A limit over the whole search would have lost S.
TEST_F(NativeWinGetHelperTest, AnEmptyQueryTakesAHundredPackagesPerCatalog) {
    std::string packages;
    for (int i = 0; i < 105; ++i) {
        packages +=
            std::string(i ? "," : "") + R"({"id": "P)" + std::to_string(i) + R"(", "versions": [{"version": "1"}]})";
    }
    Start(R"({"catalogs": [{"name": "winget", "packages": [)" + packages +
          R"(]}, {"name": "msstore", "packages": [{"id": "S", "versions": [{"version": "1"}]}]}]})");
    const auto found = helper_->FindPackages_UnSafe("");
    ASSERT_EQ(found.size(), 101u);
    EXPECT_EQ(found[99]->Id(), "P99");
    EXPECT_EQ(found[100]->Id(), "S");
}

// Of the four catalogs, the one with an empty address and the one with a relative address are
// skipped with an error each. A catalog without an update time is still listed.
TEST_F(NativeWinGetHelperTest, SourcesShowTheirAddressAndUpdateDate) {
    // 2026-03-01T10:00:00Z in the API's ticks: a whole minute, which is a real time.
    constexpr std::int64_t WholeMinute = 134168760000000000LL;
    Start(R"({"catalogs": [
        {"name": "winget", "argument": "https://cdn.example/cache", "lastUpdate": 134168760000000000},
        {"name": "empty", "argument": ""},
        {"name": "relative", "argument": "not/absolute"},
        {"name": "unset", "argument": "https://rest.example/api", "lastUpdate": 0}]})");
    const auto sources = helper_->GetSources_UnSafe();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]->Name(), "winget");
    EXPECT_EQ(sources[0]->Url(), "https://cdn.example/cache");
    // The subtraction moves the count from the 1601 start of Windows file times to the Unix epoch,
    // which system_clock counts from.
    const auto instant =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            Lumapak::Core::Text::Ticks(WholeMinute - 116444736000000000LL)));
    // The offset is taken for this very instant on the machine running the test, so the
    // expectation holds in any time zone and on either side of a daylight saving change.
    const auto offset = Lumapak::Core::Text::DateTimeOffset::Local(instant).Offset().count();
    char offsetText[32];
    // The sign is written apart from the digits because both parts are absolute: an offset of -30
    // minutes gives "-00:30", where the hour alone could not show the sign.
    std::snprintf(offsetText, sizeof offsetText, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(std::abs(offset) / 60), static_cast<int>(std::abs(offset) % 60));
    EXPECT_EQ(sources[0]->UpdateDate(), Lumapak::Core::Text::FormatGeneralShortDateTime(instant) + " " + offsetText);
    EXPECT_EQ(sources[1]->Name(), "unset");
    // Only checks that some text is shown, as no particular date is expected for an update time of
    // 0.
    EXPECT_FALSE(sources[1]->UpdateDate().empty());
    const auto log = LastLog(LoggableTaskType::ListSources);
    EXPECT_EQ(log->ErrorLines().size(), 2u) << "one error per skipped catalog";
    EXPECT_EQ(log->ReturnCode(), 0);
}

// The list is passed on unsorted, and the version of the beta channel stays in its place. An
// identifier unknown to the catalog gives an empty list, not an exception.
TEST_F(NativeWinGetHelperTest, VersionsComeInTheApisOrder) {
    Start(R"({"catalogs": [{"name": "winget", "packages": [
        {"id": "Vendor.Tool", "versions": [{"version": "3.0"}, {"version": "2.0", "channel": "beta"}, {"version": "1.0"}]}]}]})");
    EXPECT_EQ(helper_->GetInstallableVersions_Unsafe(RowOn("Vendor.Tool", "winget")),
              (std::vector<std::string>{"3.0", "2.0", "1.0"}));
    EXPECT_EQ(LastLog(LoggableTaskType::LoadPackageVersions)->ReturnCode(), 0);
    EXPECT_TRUE(helper_->GetInstallableVersions_Unsafe(RowOn("Missing", "winget")).empty());
}

// Answers as told and records that it was asked.
class ScriptedDetails final : public Lumapak::PackageEngine::WinGet::ITamselPackageDetailsProvider {
public:
    explicit ScriptedDetails(bool answer) : answer_(answer) {}
    bool LoadPackageDetails(PackageDetails& details, NativeTaskLogger&) override {
        // Leaves a mark in the details: where InstallerType is still unset afterwards, the
        // provider was not called.
        details.InstallerType = "asked";
        return answer_;
    }

private:
    bool answer_;
};

TEST_F(NativeWinGetHelperTest, DetailsJoinCatalogDataManifestAddressAndProvider) {
    NativeWinGetHelper::Options options;
    options.DetailsProvider = std::make_shared<ScriptedDetails>(false);
    Start(R"({"catalogs": [
        {"name": "winget", "packages": [
          {"id": "Widget", "versions": [{"version": "1", "metadata": {
             "author": "", "description": "Gadget", "packageUrl": "https://widget.example/", "license": "MIT"}}]},
          {"id": "Example.Tools.App", "versions": [{"version": "1", "metadata": {"author": "Ann", "tags": ["a", "b"]}}]}]},
        {"name": "other", "packages": [{"id": "Plain", "versions": [{"version": "1"}]}]}]})",
          options);

    const auto widget = RowOn("Widget", "winget");
    auto& details = widget->Details();
    // Filled in beforehand so that the test can tell a field left alone from one overwritten with
    // an empty value.
    details.Author = "kept";
    details.Tags = {"kept"};
    helper_->GetPackageDetails_UnSafe(details);
    ASSERT_TRUE(details.ManifestUrl);
    // The path starts with the first letter in lower case, then the part before the first dot,
    // then the rest with its dots turned into slashes. Widget has no dot, so its whole identifier
    // appears twice; Example.Tools.App becomes e/Example/Tools/App.
    EXPECT_TRUE(details.ManifestUrl->ends_with("/manifests/w/Widget/Widget")) << *details.ManifestUrl;
    EXPECT_EQ(details.Author, "kept") << "an empty text leaves the field alone";
    EXPECT_EQ(details.Tags, std::vector<std::string>{"kept"}) << "no tag list leaves the tags alone";
    EXPECT_EQ(details.Description, "Gadget");
    EXPECT_EQ(details.HomepageUrl, "https://widget.example/");
    EXPECT_EQ(details.License, "MIT");
    EXPECT_EQ(details.InstallerType, "asked");
    // The catalog data was filled in, yet the task ends with 1 because the scripted provider
    // answers false.
    EXPECT_EQ(LastLog(LoggableTaskType::LoadPackageDetails)->ReturnCode(), 1) << "the provider's answer";

    const auto app = RowOn("Example.Tools.App", "winget");
    helper_->GetPackageDetails_UnSafe(app->Details());
    EXPECT_TRUE(app->Details().ManifestUrl->ends_with("/manifests/e/Example/Tools/App"));
    EXPECT_EQ(app->Details().Author, "Ann");
    EXPECT_EQ(app->Details().Tags, (std::vector<std::string>{"a", "b"}));

    const auto plain = RowOn("Plain", "other");
    helper_->GetPackageDetails_UnSafe(plain->Details());
    // Unlike the two packages from winget, this one gets no manifest address.
    EXPECT_EQ(plain->Details().ManifestUrl, std::nullopt);
    EXPECT_EQ(LastLog(LoggableTaskType::LoadPackageDetails)->ReturnCode(), 1) << "no catalog data";
    EXPECT_EQ(plain->Details().InstallerType, std::nullopt) << "the provider is not asked without catalog data";
}

} // namespace
