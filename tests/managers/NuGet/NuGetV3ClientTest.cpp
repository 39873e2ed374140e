/*
 * Runs the V3 client against a loopback server that answers with canned JSON. IndexOf publishes a
 * service index and resolves it, and each test then serves version lists, registration pages or
 * leaves under the endpoints that index names. Results are checked together with the failure flag,
 * the number of requests and the log. The client remembers good answers between calls, so the
 * order of calls decides which of them reach the server, and a changed answer shows only once the
 * old one has run out.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::Versions::SemanticVersion;
using Lumapak::Core::Versions::SemanticVersionFlavor;
using NuGetTest::CountLogs;
using NuGetTest::LoopbackFeed;
using Texts = std::vector<std::string>;

// Reports a text that does not parse but still returns, since a fatal assertion cannot be used in
// a function that returns a value.
SemanticVersion Version(std::string_view text) {
    SemanticVersion version;
    EXPECT_TRUE(SemanticVersion::TryParse(text, SemanticVersionFlavor::NuGet, version)) << text;
    return version;
}

// Builds a registration leaf with the given listed flag. Without a value the property is missing
// altogether, which the client reads as listed.
std::string Leaf(std::optional<bool> listed) {
    return listed ? std::string(R"({"listed":)") + (*listed ? "true" : "false") + "}" : R"({"published":"x"})";
}

// The feed's index with the endpoints it names: "flat", "reg" or both.
NuGetV3ServiceIndex IndexOf(LoopbackFeed& feed, const std::string& name, bool flat, bool registration) {
    // Each resource ends in a comma, the last one too, so the array relies on the index reader
    // accepting a trailing comma.
    std::string resources;
    if (flat) {
        resources += R"({"@id":"{base}/)" + name + R"(/flat/","@type":"PackageBaseAddress/3.0.0"},)";
    }
    if (registration) {
        resources += R"({"@id":"{base}/)" + name + R"(/reg/","@type":"RegistrationsBaseUrl/3.6.0"},)";
    }
    // Has to be served before Resolve, which fetches it. Resolve is given only the folder address
    // and asks for index.json under it.
    feed.Serve("/" + name + "/v3/index.json", R"({"resources":[)" + resources + "]}");
    auto index = NuGetV3ServiceIndex::Resolve(feed.Url("/" + name + "/v3/"));
    EXPECT_TRUE(index);
    return *index;
}

TEST(NuGetV3Client, NormalisesVersionsAndEscapesIdsForAddresses) {
    // A version that parses gets at least three parts, loses leading zeros, a fourth part of zero
    // and its build metadata, and is put in lower case: 01.2 becomes 1.2.0. One that does not
    // parse is only put in lower case, so 1.2.x+abc keeps its metadata. 2147483648 is one more
    // than a signed 32-bit integer holds, so that version stays unpadded.
    const struct {
        const char* Given;
        const char* Normal;
    } cases[] = {
        {"1", "1.0.0"},
        {"01.2", "1.2.0"},
        {"2.1", "2.1.0"},
        {"1.0.0.0", "1.0.0"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.0.0-Beta.1+abc", "1.0.0-beta.1"},
        {" 1.0.0-RC.1+build.5 ", "1.0.0-rc.1"},
        {"1.2.x+abc", "1.2.x+abc"},
        {"1.0.0.0.0", "1.0.0.0.0"},
        {"1..0", "1..0"},
        {"-1.0", "-1.0"},
        {"1.2147483648", "1.2147483648"},
        {"V1.0", "v1.0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NuGetV3Client::NormalizeVersion(c.Given), c.Normal) << c.Given;
    }
    // Ids are trimmed, put in lower case and then escaped as UTF-8 bytes with upper-case hex.
    EXPECT_EQ(NuGetV3Client::EscapeId("  Foo.Bar "), "foo.bar");
    EXPECT_EQ(NuGetV3Client::EscapeId("Foo Bär"), "foo%20b%C3%A4r");

    LoopbackFeed feed;
    const auto both = IndexOf(feed, "urls", true, true);
    // The flat container's paths are built from the normalised forms, so 1.0 appears as 1.0.0 both
    // in the folder and in the file name.
    EXPECT_EQ(NuGetV3Client::GetPackageContentUrl(both, "Foo.Bar", "1.0")->ToString(),
              feed.Url("/urls/flat/foo.bar/1.0.0/foo.bar.1.0.0.nupkg"));
    EXPECT_EQ(NuGetV3Client::GetNuspecUrl(both, "Foo.Bar", "1.0-RC")->ToString(),
              feed.Url("/urls/flat/foo.bar/1.0.0-rc/foo.bar.nuspec"));
    EXPECT_EQ(NuGetV3Client::GetRegistrationLeafUrl(both, "Foo.Bar", "1.0.0.0")->ToString(),
              feed.Url("/urls/reg/foo.bar/1.0.0.json"));

    // Without a package base address the package file is the leaf's "packageContent", a web address only.
    const auto registrationOnly = IndexOf(feed, "leafcontent", false, true);
    feed.Serve("/leafcontent/reg/a/1.0.0.json", R"({"packageContent":"{base}/files/a.1.0.0.nupkg"})");
    feed.Serve("/leafcontent/reg/b/1.0.0.json", R"({"packageContent":"file:///srv/b.1.0.0.nupkg"})");
    EXPECT_EQ(NuGetV3Client::GetPackageContentUrl(registrationOnly, "A", "1.0.0")->ToString(),
              feed.Url("/files/a.1.0.0.nupkg"));
    EXPECT_FALSE(NuGetV3Client::GetPackageContentUrl(registrationOnly, "B", "1.0.0"));
    // Unlike the package file, the manifest has no substitute in the registration leaf, so there
    // is no address for it.
    EXPECT_FALSE(NuGetV3Client::GetNuspecUrl(registrationOnly, "A", "1.0.0"));
}

TEST(NuGetV3Client, ListsVersionsFromTheFlatContainerAndRemembersThemForTenMinutes) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    LoopbackFeed feed;
    // The index names registrations as well, yet the version list is read from the flat container.
    const auto index = IndexOf(feed, "flat", true, true);
    // The null and the trailing commas are deliberate: the null is skipped and the rest of the
    // list still counts.
    feed.Serve("/flat/flat/contoso.tool/index.json", R"({"versions":["1.0.0","2.0.0-beta",null,"1.10.0",],})");

    // Starts as true so that the later false proves the call set it.
    bool failed = true;
    // GetVersions keeps the order of the feed. Sorting is left to GetVersionsDescending, which
    // puts 2.0.0-beta above 1.10.0 and 1.10.0 above 1.0.0.
    EXPECT_EQ(NuGetV3Client::GetVersions(index, "Contoso.Tool", std::nullopt, failed),
              (Texts{"1.0.0", "2.0.0-beta", "1.10.0"}));
    EXPECT_FALSE(failed);
    EXPECT_EQ(NuGetV3Client::GetVersionsDescending(index, "contoso.tool"), (Texts{"2.0.0-beta", "1.10.0", "1.0.0"}));
    // One request served both calls although the id was written in different case, so the memory
    // does not depend on case.
    EXPECT_EQ(feed.RequestsFor("/flat/flat/contoso.tool/index.json"), 1);

    // A package the feed does not know: empty, not failed, and not asked again within ten minutes.
    EXPECT_TRUE(NuGetV3Client::GetVersions(index, "Missing", std::nullopt, failed).empty());
    EXPECT_FALSE(failed);
    // One second short of the ten minutes the empty answer still holds. The further second below
    // reaches the limit exactly, and the feed is asked again.
    clock.Advance(9min + 59s);
    EXPECT_TRUE(NuGetV3Client::GetVersions(index, "missing", std::nullopt, failed).empty());
    EXPECT_EQ(feed.RequestsFor("/flat/flat/missing/index.json"), 1);
    clock.Advance(1s);
    feed.Serve("/flat/flat/missing/index.json", R"({"versions":["0.1.0"]})");
    EXPECT_EQ(NuGetV3Client::GetVersions(index, "missing", std::nullopt, failed), (Texts{"0.1.0"}));
    EXPECT_EQ(feed.RequestsFor("/flat/flat/missing/index.json"), 2);

    // Failures are not remembered.
    feed.Serve("/flat/flat/broken/index.json", "", 500);
    // A single text where an array belongs makes the whole answer malformed, while a null inside
    // the array is merely skipped.
    feed.Serve("/flat/flat/malformed/index.json", R"({"versions":"1.0.0"})");
    for (const char* id : {"broken", "broken", "malformed"}) {
        EXPECT_TRUE(NuGetV3Client::GetVersions(index, id, std::nullopt, failed).empty());
        EXPECT_TRUE(failed) << id;
    }
    // Two calls for this id made two requests. The count is taken before the last check of the
    // test, which asks for the same id again.
    EXPECT_EQ(feed.RequestsFor("/flat/flat/broken/index.json"), 2);
    EXPECT_EQ(CountLogs("Malformed NuGet V3 version index at Url=" + feed.Url("/flat/flat/malformed/index.json")), 1);
    // This form has no failure flag, so a failed read looks the same as a package without
    // versions.
    EXPECT_TRUE(NuGetV3Client::GetVersionsDescending(index, "broken").empty());
}

TEST(NuGetV3Client, WalksRegistrationPagesAboveTheMinimumAndFailsWholeOnAnUnreachablePage) {
    LoopbackFeed feed;
    const auto index = IndexOf(feed, "reg", false, true);
    // Two pages are given by address and one carries its items inline, so its own address is not
    // fetched. Of the inline leaves only the first gives a version: the second has a catalog entry
    // that is just an address, and the third names no version.
    feed.Serve("/reg/reg/paged/index.json", R"({"items":[
  {"@id":"{base}/reg/pages/paged/1.json","lower":"1.0.0","upper":"1.5.0"},
  {"@id":"{base}/reg/pages/paged/2.json","lower":"2.0.0","upper":"2.5.0"},
  {"@id":"inline","lower":"3.0.0","upper":"3.0.0","items":[
    {"catalogEntry":{"version":"3.0.0"}},{"catalogEntry":"{base}/catalog/3.0.1.json"},{"catalogEntry":{"id":"noversion"}}]}]})");
    feed.Serve("/reg/pages/paged/1.json",
               R"({"items":[{"catalogEntry":{"version":"1.0.0"}},{"catalogEntry":{"version":"1.5.0"}}]})");
    feed.Serve("/reg/pages/paged/2.json", R"({"items":[{"catalogEntry":{"version":"2.5.0"}}]})");

    bool failed = true;
    EXPECT_EQ(NuGetV3Client::GetVersions(index, "Paged", std::nullopt, failed),
              (Texts{"1.0.0", "1.5.0", "2.5.0", "3.0.0"}));
    EXPECT_FALSE(failed);
    // With a minimum the list is partial: pages whose upper bound is not above it are not read.
    EXPECT_EQ(NuGetV3Client::GetVersions(index, "Paged", Version("1.5.0"), failed), (Texts{"2.5.0", "3.0.0"}));
    EXPECT_EQ(feed.RequestsFor("/reg/pages/paged/1.json"), 1);
    EXPECT_EQ(feed.RequestsFor("/reg/pages/paged/2.json"), 2);
    // Without one, the list of the first walk is remembered.
    EXPECT_EQ(NuGetV3Client::GetVersions(index, "Paged", std::nullopt, failed).size(), 4u);
    // The full walk and the one with a minimum each read the index, and the third call did not.
    // Its four versions also show that the partial list did not replace the full one.
    EXPECT_EQ(feed.RequestsFor("/reg/reg/paged/index.json"), 2);

    // One bad page spoils the whole list. In the first row the inline page holds a good 1.0.0, but
    // the second page cannot be fetched, so nothing is returned: a short list would pass for a
    // complete one.
    const struct {
        const char* Name;
        const char* Index;
    } failing[] = {
        {"unreachable", R"({"items":[{"@id":"x","items":[{"catalogEntry":{"version":"1.0.0"}}]},
                           {"@id":"{base}/reg/pages/gone.json","upper":"2.0.0"}]})"},
        {"notweb", R"({"items":[{"@id":"file:///srv/page.json","upper":"2.0.0"}]})"},
        {"nullpage", R"({"items":[null]})"},
        {"nullleaf", R"({"items":[{"items":[null]}]})"},
    };
    for (const auto& c : failing) {
        feed.Serve(std::string("/reg/reg/") + c.Name + "/index.json", c.Index);
        EXPECT_TRUE(NuGetV3Client::GetVersions(index, c.Name, std::nullopt, failed).empty()) << c.Name;
        EXPECT_TRUE(failed) << c.Name;
    }
    // The two are nullpage and nullleaf; the other rows fail without being called malformed. No
    // address is searched for, so the count covers the whole log.
    EXPECT_EQ(CountLogs("Malformed NuGet V3 registration index at Url="), 2);
    EXPECT_EQ(feed.RequestsFor("/srv/page.json"), 0);
}

TEST(NuGetV3Client, OffersTheNewestListedVersionAboveTheInstalledOne) {
    LoopbackFeed feed;
    const auto index = IndexOf(feed, "upd", true, true);
    // The list is not in order of precedence, so the newest version has to be found by comparison
    // and not by position.
    feed.Serve("/upd/flat/tool/index.json", R"({"versions":["1.0.0","1.1.0","1.0.5","2.0.0-beta"]})");
    feed.Serve("/upd/reg/tool/1.1.0.json", Leaf(false));
    feed.Serve("/upd/reg/tool/1.0.5.json", Leaf(std::nullopt));
    feed.Serve("/upd/reg/tool/2.0.0-beta.json", Leaf(true));

    bool failed = true;
    // 2.0.0-beta is left out as a prerelease and 1.1.0 as unlisted, so 1.0.5 is next. Its leaf
    // says nothing about listing and therefore passes.
    EXPECT_EQ(NuGetV3Client::GetUpdateCandidate(index, "Tool", "1.0.0", false, failed), "1.0.5");
    EXPECT_FALSE(failed);
    EXPECT_EQ(NuGetV3Client::GetUpdateCandidate(index, "Tool", "1.0.0", true, failed), "2.0.0-beta");
    EXPECT_EQ(CountLogs("Skipping unlisted NuGet version Tool 1.1.0"), 1);
    // 2.0.0-beta ranks below 2.0.0, so nothing is newer. That is a successful check without an
    // update, not a failure.
    EXPECT_FALSE(NuGetV3Client::GetUpdateCandidate(index, "Tool", "2.0.0", true, failed));
    EXPECT_FALSE(failed);
    // An installed version with five parts does not parse and cannot be compared, so nothing is
    // offered and the check does not fail.
    EXPECT_FALSE(NuGetV3Client::GetUpdateCandidate(index, "Tool", "1.0.0.0.0", true, failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(NuGetV3Client::GetListedStatus(index, "Tool", "1.1.0"), ListedStatus::Unlisted);
    EXPECT_EQ(NuGetV3Client::GetListedStatus(index, "Tool", "1.0.5"), ListedStatus::Listed);
    // The update check read this leaf first, and the status call above was answered from memory.
    EXPECT_EQ(feed.RequestsFor("/upd/reg/tool/1.1.0.json"), 1) << "the leaf is remembered";

    // The newest candidate's leaf cannot be read: the check fails, and no older one is tried.
    feed.Serve("/upd/flat/broken/index.json", R"({"versions":["1.0.0","1.2.0","1.1.0"]})");
    // The flag is a text instead of a boolean, so the status stays open instead of being taken as
    // unlisted.
    feed.Serve("/upd/reg/broken/1.2.0.json", R"({"listed":"no"})");
    feed.Serve("/upd/reg/broken/1.1.0.json", Leaf(true));
    EXPECT_FALSE(NuGetV3Client::GetUpdateCandidate(index, "Broken", "1.0.0", false, failed));
    EXPECT_TRUE(failed);
    // Offering 1.1.0 here would hide that the state of a newer version is unknown, so its leaf
    // must not even be requested.
    EXPECT_EQ(feed.RequestsFor("/upd/reg/broken/1.1.0.json"), 0);
    EXPECT_EQ(CountLogs("Could not establish the listed status of Broken 1.2.0; reporting the update check"), 1);
    EXPECT_EQ(NuGetV3Client::GetListedStatus(index, "Broken", "1.2.0"), ListedStatus::Undetermined);

    // Without registrations the newest is offered unchecked.
    const auto flatOnly = IndexOf(feed, "plain", true, false);
    feed.Serve("/plain/flat/tool/index.json", R"({"versions":["1.0.0","3.0.0"]})");
    EXPECT_EQ(NuGetV3Client::GetUpdateCandidate(flatOnly, "Tool", "1.0.0", false, failed), "3.0.0");
    // Without registrations there is no leaf to ask, so the status is undetermined although the
    // same version is offered as an update.
    EXPECT_EQ(NuGetV3Client::GetListedStatus(flatOnly, "Tool", "3.0.0"), ListedStatus::Undetermined);
}

} // namespace
