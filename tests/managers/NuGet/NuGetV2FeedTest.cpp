/*
 * Checks the V2 feed functions on literal text, with no server behind them. Addresses are built
 * and compared character by character, since quoting and escaping decide what a feed is asked.
 * Answers are parsed into pages of entries, in a whole and a lean reading that must agree on
 * identity, and the entries then feed the choice of updates and the next page's address. The last
 * test drives two time-limited memories with a manual clock installed before they are used.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/NuGet/NuGetManifestLoader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::NuGet;

// The .invalid domain is reserved and resolves to no host, so an accidental request could not
// reach a real feed.
constexpr const char* Feed = "https://feed.invalid/api/v2";

// Two encodings are at work, both after an apostrophe is doubled for the quoted literal. Search
// terms are form encoded, with a plus for a space and lower-case hex: it's a|b becomes
// it%27%27s+a%7cb. Entry addresses use %20 and upper-case hex: 1.0+x becomes 1.0%2Bx.
TEST(NuGetV2Feed, BuildsQueryAddressesWithTheirEncodings) {
    // The flags change the shape of a query. SearchUrl's third argument swaps the Search() call
    // for a substring filter on the id, ordered by downloads. Its last one allows prereleases,
    // which selects IsAbsoluteLatestVersion in that filter but sets includePrerelease in the
    // Search() form.
    const struct {
        std::string Built;
        const char* Expected;
    } cases[] = {
        {NuGetV2Feed::SearchUrl(Feed, "it's a|b", false, true),
         "https://feed.invalid/api/v2/Search()?$filter=IsLatestVersion&$orderby=Id&searchTerm='it%27%27s+a%7cb'"
         "&targetFramework=''&includePrerelease=true&$skip=0&$top=50&semVerLevel=2.0.0"},
        {NuGetV2Feed::SearchUrl(Feed, "Az", true, false),
         "https://feed.invalid/api/v2/Packages()?$filter=substringof('Az',Id)%20and%20IsLatestVersion%20eq%20true"
         "&$orderby=DownloadCount%20desc&$skip=0&$top=50"},
        {NuGetV2Feed::SearchUrl(Feed, "Az", true, true),
         "https://feed.invalid/api/v2/Packages()?$filter=substringof('Az',Id)%20and%20IsAbsoluteLatestVersion%20eq%20"
         "true&$orderby=DownloadCount%20desc&$skip=0&$top=50"},
        {NuGetV2Feed::LookupLatestUrl(Feed, "O'Brien", false),
         "https://feed.invalid/api/v2/FindPackagesById()?id='O%27%27Brien'&$filter=IsLatestVersion"},
        {NuGetV2Feed::LookupLatestUrl(Feed, "x", true),
         "https://feed.invalid/api/v2/FindPackagesById()?id='x'&$filter=IsAbsoluteLatestVersion"},
        {NuGetV2Feed::LookupAllVersionsUrl(Feed, "x"),
         "https://feed.invalid/api/v2/FindPackagesById()?id='x'&semVerLevel=2.0.0"},
        {NuGetV2Feed::EntryUrl(Feed, "a b'", "1.0+x"),
         "https://feed.invalid/api/v2/Packages(Id='a%20b%27%27',Version='1.0%2Bx')"},
        {NuGetV2Feed::LatestEntryUrl(Feed, "git"),
         "https://feed.invalid/api/v2/Packages()?$filter=Id%20eq%20'git'%20and%20IsLatestVersion"},
        {NuGetV2Feed::FormEncode("é~ -_.!*()"), "%c3%a9%7e+-_.!*()"},
        {NuGetV2Feed::TrimSlashes("//feed/v2//"), "feed/v2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Built, c.Expected);
    }
}

TEST(NuGetV2Feed, BatchesUpdateQueriesWithinTheAddressLimit) {
    const auto urls = NuGetV2Feed::UpdateUrls(Feed, {{"A", "1.0"}, {"b'", "2.0"}}, false, false);
    ASSERT_EQ(urls.size(), 1u);
    // Ids and versions travel as two parallel lists joined by an escaped bar, so the position
    // pairs them: A with 1.0, b' with 2.0. The quotes around each list are escaped too, which
    // gives three %27 in a row after the doubled apostrophe.
    EXPECT_EQ(urls[0], "https://feed.invalid/api/v2/GetUpdates()?packageIds=%27A%7cb%27%27%27&versions=%271.0%7c2.0%27"
                       "&includePrerelease=false&includeAllVersions=0");
    // The two values of includeAllVersions are not spelled alike: false is written as 0, as above,
    // but true as the word.
    EXPECT_TRUE(NuGetV2Feed::UpdateUrls(Feed, {{"A", "1"}}, true, true)[0].ends_with(
        "&includePrerelease=true&includeAllVersions=true"));
    // No packages means no address at all, rather than a query with empty lists.
    EXPECT_TRUE(NuGetV2Feed::UpdateUrls(Feed, {}, false, false).empty());

    // A thousand packages split into several addresses, each within the limit, none lost.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 1000; ++i) {
        many.emplace_back("Package.Number" + std::to_string(i), "1.2." + std::to_string(i));
    }
    const auto batches = NuGetV2Feed::UpdateUrls(Feed, many, false, false);
    ASSERT_GT(batches.size(), 1u);
    std::size_t separators = 0;
    for (const auto& url : batches) {
        EXPECT_LE(url.size(), NuGetV2Feed::MaxUpdateAddressLength);
        for (auto at = url.find("%7c"); at != std::string::npos; at = url.find("%7c", at + 1)) {
            ++separators;
        }
    }
    // A batch of n pairs has n-1 bars in each of its two lists, so half its bars plus one gives n;
    // three pairs have four bars, and 4/2+1 is 3. Summed over the batches this must give back
    // every package. It holds because the generated ids and versions contain no bar themselves.
    EXPECT_EQ(separators / 2 + batches.size(), 1000u);

    // One pair longer than the limit goes alone, unsplit.
    const std::string huge(9000, 'x');
    // The oversized pair sits in the middle. The small ones on either side are not joined across
    // it, so the order is kept and three addresses result.
    const auto alone = NuGetV2Feed::UpdateUrls(Feed, {{"a", "1"}, {huge, "1"}, {"b", "1"}}, false, false);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_GT(alone[1].size(), NuGetV2Feed::MaxUpdateAddressLength);
}

// The first entry contradicts itself, with Foo 1.0.0 in its address and Bar 2.0.0 in its
// properties, so a reader shows which source it prefers. The second has properties only and the
// third a blank id. Of the links, one has another rel and one lacks a target before the usable
// one.
constexpr const char* Page = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xml:base="https://feed.invalid/api/v2/" xmlns="http://www.w3.org/2005/Atom"
      xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices"
      xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">
  <link rel="self" href="Packages" />
  <entry>
    <id>https://feed.invalid/api/v2/Packages(Id='Foo',Version='1.0.0')</id>
    <content type="application/zip" src="https://feed.invalid/api/v2/package/Foo/1.0.0" />
    <m:properties><d:Id>Bar</d:Id><d:Version> 2.0.0 </d:Version>
      <d:Published m:type="Edm.DateTime">  1900-01-01T00:00:00</d:Published></m:properties>
  </entry>
  <entry><title>no address</title><m:properties><d:Id>OnlyElement</d:Id><d:Version>3.0</d:Version></m:properties></entry>
  <entry><m:properties><d:Id>   </d:Id></m:properties></entry>
  <link rel="previous" href="nowhere" />
  <link rel="next" />
  <link rel="next" href="Packages?$skip=50&amp;$top=50" />
</feed>)";

TEST(NuGetV2Feed, ReadsEntriesInBothOrdersAndTheNextPage) {
    const auto page = NuGetV2Feed::ReadPage(Page);
    // The entry with a blank id is kept in the page; it merely has no id to offer.
    ASSERT_EQ(page.Entries.size(), 3u);
    const auto& first = page.Entries[0];
    // The search accessors prefer the address and the update accessors the properties, so one
    // entry gives two identities.
    EXPECT_EQ(first.SearchId(), "Foo");
    EXPECT_EQ(first.SearchVersion(), "1.0.0");
    EXPECT_EQ(first.UpdateId(), "Bar");
    EXPECT_EQ(first.UpdateVersion(), "2.0.0");
    // A publication date in 1900 is how galleries mark an unlisted package. The blanks before the
    // date must not hide it.
    EXPECT_TRUE(first.Unlisted);
    EXPECT_EQ(first.ContentSource, "https://feed.invalid/api/v2/package/Foo/1.0.0");
    // Without an address the search id falls back to the d:Id element. The missing date in this
    // entry does not make it unlisted.
    EXPECT_EQ(page.Entries[1].SearchId(), "OnlyElement");
    EXPECT_FALSE(page.Entries[1].Unlisted);
    EXPECT_FALSE(page.Entries[2].UpdateId());
    // The target without href is passed over; the entity is decoded and the target resolved.
    EXPECT_EQ(page.NextLink, "Packages?$skip=50&$top=50");
    // The relative target replaces the last segment and the query of the address asked, so
    // Search()?q=1 gives way to Packages?$skip=50&$top=50.
    EXPECT_EQ(NuGetV2Feed::NextPageUrl(page, "https://feed.invalid/api/v2/Search()?q=1"),
              "https://feed.invalid/api/v2/Packages?$skip=50&$top=50");
    EXPECT_FALSE(NuGetV2Feed::NextPageUrl(NuGetV2Feed::ReadPage("<feed/>"), "https://feed.invalid/"));
    V2Page elsewhere;
    // The next address comes from the feed's answer, so a target that is not a web address is
    // refused and paging ends there.
    elsewhere.NextLink = "file:///etc/passwd";
    EXPECT_FALSE(NuGetV2Feed::NextPageUrl(elsewhere, "https://feed.invalid/"));
}

TEST(NuGetV2Feed, TheLeanReadingKeepsEveryEntryLessItsElements) {
    // A text in several pieces (CDATA, a comment between) reads as one, whichever the reading.
    const std::string split = R"(<feed><entry><m:properties><d:Id>Split<!-- x -->.Id</d:Id>)"
                              R"(<d:Version>1.<![CDATA[2]]>.0</d:Version><d:Tags>a</d:Tags></m:properties>)"
                              R"(</entry></feed>)";
    for (const std::string& text : {std::string(Page), split}) {
        auto whole = NuGetV2Feed::ReadPage(text);
        ASSERT_FALSE(whole.Entries.empty());
        // Shows that the whole reading did collect elements; otherwise clearing them below would
        // prove nothing.
        EXPECT_FALSE(whole.Entries.front().Elements.empty());
        for (auto& entry : whole.Entries) {
            // Stripping the elements and the content source by hand gives the page expected of the
            // lean reading. Everything else the comparison covers, such as ids, versions and the
            // next link, must be equal.
            entry.Elements.clear();
            entry.ContentSource.reset();
        }
        EXPECT_EQ(NuGetV2Feed::ReadPage(text, V2Reading::IdentityOnly), whole) << text;
    }
    const auto lean = NuGetV2Feed::ReadPage(split, V2Reading::IdentityOnly);
    EXPECT_EQ(lean.Entries.front().UpdateId(), "Split.Id");
    EXPECT_EQ(lean.Entries.front().UpdateVersion(), "1.2.0");
    EXPECT_EQ(NuGetV2Feed::ReadPage(split).Entries.front().Element("Version"), "1.2.0");
}

// The address form comes from the first texts that hold it, whatever quotes come before, and a
// blank one leaves the part to a later text.
TEST(NuGetV2Feed, ReadsTheAddressFormFromTheTextsThatHoldIt) {
    struct Case {
        const char* label;
        std::string entry;
        std::optional<std::string> id, version;
    };
    // The id and the version are filled separately. In the row with the blank id, the version 3.0
    // is taken from the first text and stays, although the summary that supplies the id also says
    // 9.
    const Case cases[] = {
        {"quotes before it in other texts", R"(<title>Bob's 'app'</title><id>Packages(Id='A',Version='1.0')</id>)", "A",
         "1.0"},
        {"quotes before it in the same text", R"(<id>x'y' 'Packages(Id='B',Version='2.0')</id>)", "B", "2.0"},
        {"a blank id read from a later text",
         R"(<id>Packages(Id=' ',Version='3.0')</id><summary>Id='Later',Version='9'</summary>)", "Later", "3.0"},
        {"in an attribute", R"x(<content src="Packages(Id='Attr',Version='4.0')"/>)x", "Attr", "4.0"},
        {"a quote with no equals sign", R"(<id>Packages(Id 'C', Version 'D')</id>)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both readings must find the same address form, so the lean one cannot pass over titles,
        // summaries or attributes.
        for (const auto reading : {V2Reading::Whole, V2Reading::IdentityOnly}) {
            const auto page = NuGetV2Feed::ReadPage("<feed><entry>" + c.entry + "</entry></feed>", reading);
            ASSERT_EQ(page.Entries.size(), 1u);
            EXPECT_EQ(page.Entries[0].AddressId, c.id);
            EXPECT_EQ(page.Entries[0].AddressVersion, c.version);
        }
    }
}

// Unclosed markup, a DOCTYPE with an entity and an empty answer throw instead of giving an empty
// page. A caller can so tell a bad answer from a feed without entries, such as the <feed/> read
// above.
TEST(NuGetV2Feed, RefusesAnswersThatAreNoFeed) {
    for (const char* text : {"<html><body>oops", "<!DOCTYPE feed [<!ENTITY x \"y\">]><feed>&x;</feed>", ""}) {
        EXPECT_THROW(NuGetV2Feed::ReadPage(text), Lumapak::Core::InvalidDataError) << text;
    }
}

TEST(NuGetV2Feed, OffersReleasesAndPrereleasesByTheSwitch) {
    V2Entry listed;
    V2Entry unlisted;
    unlisted.Unlisted = true;
    // Only a hyphen before the plus sign makes a prerelease: 2.0.0+build-5 is a release, as its
    // hyphen is build metadata, while 2.0.0-beta+build.5 needs the switch. An unlisted entry is
    // not offered even with the switch on.
    const struct {
        const V2Entry& Entry;
        const char* Version;
        bool Prerelease;
        bool Offered;
    } cases[] = {
        {listed, "2.0.0", false, true},
        {listed, "2.0.0-beta+build.5", false, false},
        {listed, "2.0.0-beta+build.5", true, true},
        {listed, "2.0.0+build-5", false, true},
        {unlisted, "2.0.0", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NuGetV2Feed::IsUpdateCandidate(c.Entry, c.Version, c.Prerelease), c.Offered) << c.Version;
    }
}

TEST(NuGetV2Feed, ArtifactorySightingsAndLatestEntriesCountForAnHourWhileFixedVersionsStay) {
    using namespace std::chrono_literals;
    Lumapak::Core::Runtime::ManualClock clock;
    // Must be in place before anything is stored, so that storing and looking up use the same
    // clock. The clock is declared first because it has to outlive the override.
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    V2ArtifactoryMemory memory;
    NuGetManifestCache cache;
    memory.Remember("https://feed.invalid/api/v2");
    cache.StoreLatest(1, "latest");
    cache.StoreVersion(2, "fixed");
    clock.Advance(59min);
    EXPECT_TRUE(memory.IsKnown("https://feed.invalid/api/v2"));
    EXPECT_FALSE(memory.IsKnown("https://other.invalid/api/v2"));
    EXPECT_EQ(cache.FindLatest(1), "latest");
    // Latest entries and fixed versions are kept apart, so a key stored for one is not found in
    // the other.
    EXPECT_EQ(cache.FindVersion(1), std::nullopt);
    // The hour is now exactly full, and that already counts as expired: an entry holds at 59
    // minutes but not at 60.
    clock.Advance(1min);
    EXPECT_FALSE(memory.IsKnown("https://feed.invalid/api/v2"));
    EXPECT_EQ(cache.FindLatest(1), std::nullopt);
    EXPECT_EQ(cache.FindVersion(2), "fixed");
    // A later sighting starts the hour again.
    memory.Remember("https://feed.invalid/api/v2");
    EXPECT_TRUE(memory.IsKnown("https://feed.invalid/api/v2"));
}

} // namespace
