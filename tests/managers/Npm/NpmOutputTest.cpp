// Reading npm's output: the listing-failure rule, the search (array, NDJSON, the error object), the
// outdated and list listings with their unreadable parts reported, and the details and versions of
// npm show.

#include "NpmTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Npm/NpmPackageIdentifier.h"
#include "Lumapak/PackageEngine/Npm/NpmPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

namespace {

using namespace NpmTest;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Lumapak::PackageEngine::Npm::NpmPackageIdentifier;
using Lumapak::PackageEngine::Npm::NpmPkgDetailsHelper;
using Lumapak::PackageEngine::Packages::Package;
namespace Logging = Lumapak::Core::Logging;

using NpmOutputTest = NpmFixture;

// "id name version>newVersion offer|-" per row.
std::vector<std::string> Rows(const PackageList& rows) {
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        // Each text ends with the row's scope, or (none) where the row has no override. An update
        // from 1.0.0 to 1.3.0 thus reads "left-pad Left Pad 1.0.0>1.3.0 offer machine".
        texts.push_back(row->Id() + " " + row->Name() + " " + row->Version() + ">" + row->NewVersion() + " " +
                        (row->OffersUpdate() ? "offer" : "-") + " " + row->Overrides().Scope.value_or("(none)"));
    }
    return texts;
}

// The expected values are the installed name, the package behind it and whether the id is an
// alias. The first colon splits the two, unless it is the first character, as in :bar, which stays
// whole. In the package part the last @ starts the version, unless it leads a scope: @scope/bar
// keeps its @, while b:c@1@2 becomes b:c@1.
TEST(NpmPackageIdentifierTest, AliasesNameTheInstalledNameAndTheirPackageWithoutVersion) {
    const struct {
        const char* id;
        NpmPackageIdentifier expected;
    } cases[] = {
        {"left-pad", {"left-pad", "left-pad", false}},
        {"@scope/bar", {"@scope/bar", "@scope/bar", false}},
        {"foo:bar@2", {"foo", "bar", true}},
        {"foo:@scope/bar@1", {"foo", "@scope/bar", true}},
        {"foo:@scope/bar", {"foo", "@scope/bar", true}},
        {"foo:bar", {"foo", "bar", true}},
        {":bar", {":bar", ":bar", false}},
        {"a:b:c@1@2", {"a", "b:c@1", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(NpmPackageIdentifier::Parse(c.id), c.expected);
    }
}

// npm outdated exits with 1 when it finds outdated packages, so the exit code alone cannot decide.
// Code 0 is no failure whatever was printed; with another code the output must be a JSON object
// that does not carry npm's own error.
TEST(NpmListingFailureTest, AnExitCodeOtherThanZeroFailsOnlyWithoutAReadableListing) {
    // An "error" member counts as npm's error once it is an object with a code or a summary. Two
    // cases are exempt: ELSPROBLEMS, which reports problems in the tree, and an entry with a
    // "current" version, which is how an outdated package called "error" would be listed.
    const struct {
        const char* name;
        int exitCode;
        const char* output;
        bool failure;
    } cases[] = {
        {"success", 0, "", false},
        {"outdated packages", 1, R"({"left-pad": {"current": "1.0.0", "latest": "1.3.0"}})", false},
        {"nothing printed", 1, "  \n", true},
        {"no JSON", 1, "npm ERR! something", true},
        {"an array", 1, "[]", true},
        {"error without code or summary", 1, R"({"error": {"detail": "x"}})", false},
        {"error that is no object", 1, R"({"error": "E404"})", false},
        {"error with a code", 1, R"({"error": {"code": "ECONNREFUSED", "summary": "refused"}})", true},
        {"error with only a summary", 1, R"({"error": {"code": null, "summary": "broken"}})", true},
        {"problems of the tree", 1, R"({"error": {"code": "ELSPROBLEMS", "summary": "invalid"}})", false},
        {"error naming versions", 1, R"({"error": {"code": "E1", "current": "1.0.0"}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Npm::IsListingFailure(c.exitCode, c.output), c.failure);
    }
}

// Despite its name, ThrowIfListingFailed only reports in an ordinary flow and returns; inside a
// listing-only scope the same condition raises.
TEST_F(NpmOutputTest, AFailedListingIsReportedWithItsErrorTextAndRaisesOnlyInAListingOnlyFlow) {
    const auto npm = std::make_shared<Npm>();
    {
        // The collector lives in its own block, so it is gone before the listing-only scope opens
        // below.
        ReportedFailures failures;
        // The error text is trimmed before it goes into the message: the two leading spaces and
        // the line break do not appear in the expected text.
        npm->ThrowIfListingFailed(1, "", "  npm ERR! code ECONNREFUSED\n");
        // ASSERT ends the test here on a wrong count, because the next line reads element 0.
        ASSERT_EQ(failures.Messages().size(), 1u);
        EXPECT_EQ(failures.Messages()[0], "Npm exited with code 1 while listing packages: npm ERR! code ECONNREFUSED");
        // The same exit code with a readable listing adds no report, so the count stays at 1.
        npm->ThrowIfListingFailed(1, R"({"a": {"current": "1", "latest": "2"}})", "");
        EXPECT_EQ(failures.Messages().size(), 1u);
    }
    // Held in a named variable so that the scope lasts until the end of the test.
    const auto listingOnly = PackageListingScope::EnterListingOnly();
    EXPECT_THROW(npm->ThrowIfListingFailed(254, "", "broken"), Lumapak::Core::InvalidOperationError);
}

// ParseSearchOutput first tries the text from the first [ as one JSON array and, if that fails,
// reads each line as its own object.
TEST_F(NpmOutputTest, TheSearchReadsAnArrayFromItsFirstBracketAndLineByLineOtherwise) {
    const auto npm = std::make_shared<Npm>();
    const auto array = npm->ParseSearchOutput(VkzTest::ReadFile(VkzTest::FixturePath("npm/search-array.json")));
    // Search rows know no installed version, so both versions are equal and nothing is offered.
    // The display name drops the scope and turns dashes into spaces: @types/left-pad becomes Left
    // Pad.
    EXPECT_EQ(Rows(array), (std::vector<std::string>{"left-pad Left Pad 1.3.0>1.3.0 - (none)",
                                                     "@types/left-pad Left Pad 1.2.2>1.2.2 - (none)"}));
    ASSERT_FALSE(array.empty());
    EXPECT_EQ(array[0]->Source()->Name(), "npm");

    // Chatter in front of a one-line array.
    EXPECT_EQ(Rows(npm->ParseSearchOutput("npm WARN deprecated\n[{\"name\":\"a\",\"version\":\"1\"}]\n")),
              std::vector<std::string>{"a A 1>1 - (none)"});

    const auto lines = npm->ParseSearchOutput(VkzTest::ReadFile(VkzTest::FixturePath("npm/search-ndjson.txt")));
    EXPECT_EQ(Rows(lines), (std::vector<std::string>{"left-pad Left Pad 1.3.0>1.3.0 - (none)",
                                                     "pad-left Pad Left 2.1.0>2.1.0 - (none)",
                                                     "@scope/padder Padder 0.0.1-beta.2>0.0.1-beta.2 - (none)"}));
    // One unreadable line costs one warning and no more; the three rows above are still returned.
    EXPECT_EQ(CountLogs("npm search NDJSON line parse failed: ", Logging::LevelWarn), 1);

    // A bracket that opens no readable array: the lines are read after a warning.
    EXPECT_EQ(Rows(npm->ParseSearchOutput("{\"name\":\"b\",\"version\":\"2\",\"keywords\":[\"x\"]}\n")),
              std::vector<std::string>{"b B 2>2 - (none)"});
    // The first bracket belongs to "keywords", so the array attempt starts at ["x"]} and fails on
    // the closing brace. The line itself is a complete object and gives the row b. A count of 1
    // also shows that the earlier searches did not log this fallback.
    EXPECT_EQ(CountLogs("npm search JSON array parse failed, falling back to NDJSON: ", Logging::LevelWarn), 1);
}

// ParseSearchOutput gives the same empty list for an error object and for no output. Telling a
// failed search from an empty one is left to ReadSearchRun, tested next.
TEST_F(NpmOutputTest, TheRegistrysSearchErrorGivesNoRows) {
    const auto npm = std::make_shared<Npm>();
    EXPECT_TRUE(npm->ParseSearchOutput(VkzTest::ReadFile(VkzTest::FixturePath("npm/search-error.json"))).empty());
    EXPECT_TRUE(npm->ParseSearchOutput("").empty());
}

// A search run that failed or printed nothing readable is a failed search with its reason, never
// an empty result; an empty array is a search that found nothing.
TEST_F(NpmOutputTest, ASearchRunThatFailsOrPrintsNoResultIsAFailedSearchWithItsReason) {
    const auto npm = std::make_shared<Npm>();
    const std::string registryError = VkzTest::ReadFile(VkzTest::FixturePath("npm/search-error.json"));
    // The reason is taken from the error object in the output if there is one, even when the error
    // stream has text: the first case reports Not Found and not E404. Next comes the trimmed error
    // stream, and last a fixed sentence, used here although the exit code is 0.
    const struct {
        const char* Name;
        int ExitCode;
        std::string Output;
        std::string Error;
        // Empty means the run counts as a success, as with the bare [] between blank lines.
        std::optional<std::string> Failure;
    } cases[] = {
        {"the registry's error object", 1, registryError, "npm error code E404\n",
         "Npm exited with code 1 while searching for packages: Not Found - GET https://registry.npmjs.org/-/v1/"
         "search?text=left-pad&size=20&from=0&quality=0.65&popularity=0.98&maintenance=0.5"},
        {"a run without output", 1, "", "npm error code ECONNREFUSED\n",
         "Npm exited with code 1 while searching for packages: npm error code ECONNREFUSED"},
        {"no readable result", 0, "npm WARN something\n", "",
         "Npm exited with code 0 while searching for packages: it printed no readable search result"},
        {"nothing found", 0, "\n[]\n\n", "", std::nullopt},
        {"one package", 0, R"([{"name":"a","version":"1"}])", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh collector for each case, so that a report from one run is not counted in the
        // next.
        ReportedFailures failures;
        const auto rows = npm->ReadSearchRun(c.ExitCode, c.Output, c.Error);
        if (c.Failure) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(failures.Messages(), std::vector<std::string>{*c.Failure});
        } else {
            // Successful runs are checked for the absence of reports only; their rows are covered
            // by the parsing tests above.
            EXPECT_TRUE(failures.Messages().empty());
        }
    }
    // Counted over all five runs: a plain line such as "npm WARN something" is passed over without
    // a parse warning.
    EXPECT_EQ(CountLogs("npm search NDJSON line parse failed", Logging::LevelWarn), 0);
    // Opened after the loop, because within this scope the failing cases would raise instead of
    // report.
    const auto listingOnly = PackageListingScope::EnterListingOnly();
    EXPECT_THROW(npm->ReadSearchRun(1, registryError, ""), Lumapak::Core::InvalidOperationError);
}

TEST_F(NpmOutputTest, UpdatesAndInstalledPackagesAreMachineScopedRowsAndBadEntriesAreReported) {
    const auto npm = std::make_shared<Npm>();
    ReportedFailures failures;
    // The offered version is "latest", not "wanted": left-pad goes to 1.3.0 although 1.0.0 is
    // wanted. An entry without "current" is not installed and is left out silently, whereas the
    // number 7 is no object and is reported.
    const auto updates = npm->ParseAvailableUpdatesOutput(R"({
        "left-pad": {"current": "1.0.0", "wanted": "1.0.0", "latest": "1.3.0", "location": "/x"},
        "@scope/tool": {"current": "2.0.0", "latest": "3.0.0-rc.1"},
        "not-installed": {"wanted": "1.0.0", "latest": "1.0.0"},
        "broken": 7
    })");
    EXPECT_EQ(Rows(updates), (std::vector<std::string>{"left-pad Left Pad 1.0.0>1.3.0 offer machine",
                                                       "@scope/tool Tool 2.0.0>3.0.0-rc.1 offer machine"}));
    // Exactly one message: the skipped not-installed entry must not add a second.
    EXPECT_EQ(failures.Messages(), std::vector<std::string>{"The npm listing entry is not a JSON object."});

    // Installed rows use their version on both sides and so offer no update. The missing-one entry
    // has no version and is skipped without a report; the array under odd is reported.
    const auto installed = npm->ParseInstalledPackagesOutput(R"({"name": "lib", "dependencies": {
        "corepack": {"version": "0.29.4", "overridden": false},
        "npm": {"version": "10.8.2"},
        "missing-one": {"missing": true},
        "odd": []
    }})");
    EXPECT_EQ(Rows(installed), (std::vector<std::string>{"corepack Corepack 0.29.4>0.29.4 - machine",
                                                         "npm Npm 10.8.2>10.8.2 - machine"}));
    // The collector is shared by both listings, so this is one bad entry from each.
    EXPECT_EQ(failures.Messages().size(), 2u);
}

// Whatever is unreadable gives no rows, and the report is what tells it from a listing that is
// truly empty.
TEST_F(NpmOutputTest, AnUnreadableListingIsEmptyAndReported) {
    const auto npm = std::make_shared<Npm>();
    // A null in the last column means that nothing may be reported. That holds for empty output,
    // for a missing "dependencies" and for one that is null; a "dependencies" of another type,
    // here a text, is reported.
    const struct {
        const char* name;
        const char* output;
        bool installed;
        const char* reported;
    } cases[] = {
        {"updates no JSON", "npm ERR! oops", false, "npm listing must be a JSON object."},
        {"updates an array", "[]", false, "npm listing must be a JSON object."},
        {"installed no JSON", "{", true, "npm listing must be a JSON object."},
        {"installed dependencies a text", R"({"dependencies": "x"})", true, "npm dependencies must be a JSON object."},
        {"installed dependencies null", R"({"dependencies": null})", true, nullptr},
        {"installed nothing", R"({"name": "lib"})", true, nullptr},
        {"empty output", "", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportedFailures failures;
        const auto rows =
            c.installed ? npm->ParseInstalledPackagesOutput(c.output) : npm->ParseAvailableUpdatesOutput(c.output);
        EXPECT_TRUE(rows.empty());
        // Comparing the whole list also catches a report too many, not just a missing one.
        EXPECT_EQ(failures.Messages(), c.reported ? std::vector<std::string>{c.reported} : std::vector<std::string>{});
    }
    // Logs add up over the loop: the two update cases and the lone brace make 3. The case with a
    // text as dependencies has a different message and is not counted.
    EXPECT_EQ(
        CountLogs("Could not parse an npm package listing: npm listing must be a JSON object.", Logging::LevelWarn), 3);
    // In a listing-only flow the report raises.
    const auto listingOnly = PackageListingScope::EnterListingOnly();
    // Unreadable data raises InvalidDataError, while a failed run raises InvalidOperationError in
    // the tests above.
    EXPECT_THROW(npm->ParseAvailableUpdatesOutput("oops"), Lumapak::Core::InvalidDataError);
}

TEST_F(NpmOutputTest, TheDetailsComeFromTheShowObject) {
    const auto npm = std::make_shared<Npm>();
    const auto package =
        std::make_shared<Package>("Demo Tool", "demo-tool", "1.0.0", "1.0.0", npm->Properties().DefaultSource, npm);
    // A reference into the package, filled three times in this test. Each call has to replace what
    // the previous one left behind.
    auto& details = package->Details();
    NpmPkgDetailsHelper::ApplyShowOutput(details, VkzTest::ReadFile(VkzTest::FixturePath("npm/show-demo.json")));
    EXPECT_EQ(details.AvailableVersion, "1.1.0");
    EXPECT_EQ(details.License, "MIT");
    EXPECT_EQ(details.Description, "A demo");
    EXPECT_EQ(details.HomepageUrl, "https://example.invalid/demo");
    EXPECT_EQ(details.Publisher, "ann <ann@example.invalid>");
    EXPECT_EQ(details.Author, "Ann Example <ann@example.invalid>");
    // The date is looked up by version in the "time" object.
    EXPECT_EQ(details.UpdateDate, "2024-02-01T00:00:00.000Z");
    EXPECT_EQ(details.InstallerUrl, "https://registry.example.invalid/demo-tool/-/demo-tool-1.1.0.tgz");
    EXPECT_EQ(details.InstallerHash, "sha512-AAAA");
    EXPECT_EQ(details.InstallerSize, 1234);
    using Dependency = Lumapak::PackageEngine::Packages::PackageDependency;
    // "left" is named in all three groups and kept once, as the mandatory one.
    EXPECT_EQ(details.Dependencies,
              (std::vector<Dependency>{{"left", "^1", true}, {"tester", "3.0.0", false}, {"right", "", false}}));

    // Without a "latest" tag the installed version names the date; an object author is its JSON.
    NpmPkgDetailsHelper::ApplyShowOutput(
        details, R"({"time": {"1.0.0": "2023-05-05"}, "author": {"name": "X"}, "maintainers": "nobody"})");
    // The package was created with version 1.0.0, which is the key found in "time".
    EXPECT_EQ(details.UpdateDate, "2023-05-05");
    EXPECT_EQ(details.Author, R"({"name":"X"})");
    // A "maintainers" that is plain text names no publisher, and the one from the first call does
    // not survive.
    EXPECT_EQ(details.Publisher, std::nullopt);
    EXPECT_TRUE(details.Dependencies.empty());

    // Not an object: nothing is known.
    NpmPkgDetailsHelper::ApplyShowOutput(details, "npm ERR! 404");
    // Output that is no object still clears the details: the author set by the second call is
    // gone, as are the version and hash from the first.
    EXPECT_EQ(details.AvailableVersion, std::nullopt);
    EXPECT_EQ(details.Author, std::nullopt);
    EXPECT_EQ(details.InstallerHash, std::nullopt);
}

// Homepage and tarball address pass the same filter. A rejected address leaves the field empty and
// is not replaced by another text.
TEST_F(NpmOutputTest, OnlyAbsoluteHttpAddressesAreKeptAsLinks) {
    const auto npm = std::make_shared<Npm>();
    const auto package =
        std::make_shared<Package>("Demo Tool", "demo-tool", "1.0.0", "1.0.0", npm->Properties().DefaultSource, npm);
    const struct {
        const char* address;
        bool kept;
    } cases[] = {
        {"https://example.invalid/x", true},
        {"http://example.invalid/x?a=1#b", true},
        {"HTTPS://EXAMPLE.INVALID/", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.invalid/x", false},
        {"/relative/page", false},
        {"example.invalid", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // The same details serve all cases, so a link kept by an earlier case would show up in a
        // later one that expects none.
        auto& details = package->Details();
        const std::string address = c.address;
        // The JSON is put together by hand, which works as long as no address in the table holds a
        // quote or a backslash.
        NpmPkgDetailsHelper::ApplyShowOutput(details, "{\"homepage\": \"" + address + "\", \"dist\": {\"tarball\": \"" +
                                                          address + "\"}}");
        EXPECT_EQ(details.HomepageUrl, c.kept ? std::optional<std::string>(address) : std::nullopt);
        EXPECT_EQ(details.InstallerUrl, c.kept ? std::optional<std::string>(address) : std::nullopt);
    }
}

// The order of the array is kept and entries that are not text, here null, are skipped without
// spoiling the rest.
TEST(NpmVersionsOutputTest, OnlyAnArrayListsVersions) {
    EXPECT_EQ(NpmPkgDetailsHelper::ParseVersionsOutput("[\n  \"1.0.0\",\n  null,\n  \"2.0.0-beta.1\"\n]\n"),
              (std::vector<std::string>{"1.0.0", "2.0.0-beta.1"}));
    // A lone JSON string gives no versions, even though its text is a valid one.
    EXPECT_TRUE(NpmPkgDetailsHelper::ParseVersionsOutput("\"1.0.0\"\n").empty());
    // An error object and empty output end in the same empty list, without an exception.
    EXPECT_TRUE(NpmPkgDetailsHelper::ParseVersionsOutput("{\"error\": {\"code\": \"E404\"}}").empty());
    EXPECT_TRUE(NpmPkgDetailsHelper::ParseVersionsOutput("").empty());
}

} // namespace
