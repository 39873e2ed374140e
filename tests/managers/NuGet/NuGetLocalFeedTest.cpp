// The manifests below are written for these tests in the .nuspec format NuGet documents
// (learn.microsoft.com/nuget/reference/nuspec); the archives are built here with libzip.
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"

#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using NuGetTest::CountLogs;

using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Core::Logging::Logger;
using Texts = std::vector<std::string>;
using NuGetTest::Entries;
using NuGetTest::MakeArchive;
using NuGetTest::MakePackage;
using NuGetTest::Manifest;

// Turns packages into "Id Version" texts and sorts them, so an expected list can be compared
// whatever order the folder walk returned. Each pointer is dereferenced unchecked, so the list
// must hold no empty ones.
Texts IdsOf(const std::vector<LocalPackagePtr>& packages) {
    Texts ids;
    for (const auto& package : packages) {
        ids.push_back(package->Id + " " + package->Version);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The accepted address has its %20 decoded to a space. Each refused one yields an empty result:
// another scheme, a bare path, a scheme with nothing after it, a relative path and an empty text.
TEST(NuGetLocalFeed, TakesOnlyAbsoluteFileUrlsAsFolders) {
    EXPECT_EQ(NuGetLocalFeed::TryGetDirectory("file:///srv/nuget%20feed/"), std::filesystem::path("/srv/nuget feed/"));
    for (const char* other : {"https://feed.test/v3/index.json", "/srv/feed", "file:", "relative/path", ""}) {
        EXPECT_FALSE(NuGetLocalFeed::TryGetDirectory(other)) << other;
    }
}

// Folder sources are written as file URLs by one helper: each must parse, keep its characters as
// data and read back to the folder it names.
TEST(NuGetLocalFeed, FolderAddressesAreEscapedFileUrlsThatReadBackToTheSameFolder) {
    // Each row runs folder to address to folder. The characters #, ? and % must be escaped, or
    // they would start a fragment, a query or an escape: feed#1 becomes feed%231. A share's server
    // becomes the host, a drive path gets a third slash, and ö is escaped as its two UTF-8 bytes,
    // C3 B6.
    const struct {
        const char* Folder;
        const char* Url;
        const char* ReadBack;
    } cases[] = {
        {"/srv/nuget feed", "file:///srv/nuget%20feed", "/srv/nuget feed"},
        {"/srv/feed#1", "file:///srv/feed%231", "/srv/feed#1"},
        {"/srv/100%/feed?x", "file:///srv/100%25/feed%3Fx", "/srv/100%/feed?x"},
        {"/srv/jörg", "file:///srv/j%C3%B6rg", "/srv/jörg"},
        {R"(\\server\share\feed)", "file://server/share/feed", R"(\\server\share\feed)"},
        {R"(\\server\my share\#1)", "file://server/my%20share/%231", R"(\\server\my share\#1)"},
        {R"(C:\feeds\local)", "file:///C:/feeds/local", R"(C:\feeds\local)"},
        {R"(C:\My Feeds\50%)", "file:///C:/My%20Feeds/50%25", R"(C:\My Feeds\50%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        const std::string url = Lumapak::Core::Net::PathToFileUrl(c.Folder);
        EXPECT_EQ(url, c.Url);
        EXPECT_TRUE(Lumapak::Core::Net::Uri::TryCreate(url, Lumapak::Core::Net::UriKind::Absolute));
        // The table holds UTF-8 text, so the expected path goes through PathFromUtf8. A path built
        // straight from a narrow string would be read in the platform's own narrow encoding.
        EXPECT_EQ(NuGetLocalFeed::TryGetDirectory(url), Lumapak::Platform::PathFromUtf8(c.ReadBack));
    }
    // "localhost" names this machine, not a share.
    EXPECT_EQ(NuGetLocalFeed::TryGetDirectory("file://localhost/srv/feed"), std::filesystem::path("/srv/feed"));
}

TEST(NuGetLocalFeed, WalksThreeLevelsSkippingHiddenEntriesAndLosesOnlyTheArchivesItCannotRead) {
    VkzTest::TempDir feed;
    MakePackage(feed / "a.1.0.0.nupkg", "A", "1.0.0");
    // Three folders below the feed is the deepest level still read, and the mixed case of the
    // extension does not matter.
    MakePackage(feed / "one/two/three/deep.1.0.0.NuPkg", "Deep", "1.0.0");
    // One folder deeper than the limit, so it is left out although the archive is sound.
    MakePackage(feed / "one/two/three/four/deeper.1.0.0.nupkg", "Deeper", "1.0.0");
    // A leading dot hides a file here, and on the next line a whole folder with a sound archive in
    // it.
    MakePackage(feed / ".hidden.1.0.0.nupkg", "Hidden", "1.0.0");
    MakePackage(feed / ".cache/inside.1.0.0.nupkg", "Inside", "1.0.0");
    MakePackage(feed / "a.1.0.0.nupkg.bak", "Backup", "1.0.0");
    // Damaged in several ways, each costing only its own package.
    VkzTest::WriteFile(feed / "nozip.nupkg", "not an archive");
    // The manifest lies in a subfolder of the archive. It counts only at the root, so this package
    // is reported as carrying none.
    MakeArchive(feed / "nested.nupkg", {{"content/nested.nuspec", Manifest("Nested", "1.0.0")}});
    // With two manifests at the root the first in archive order is used, and MakeArchive keeps the
    // order given. First 1.0.0 is therefore expected below and Second is not.
    MakeArchive(feed / "twice.nupkg",
                {{"First.nuspec", Manifest("First", "1.0.0")}, {"Second.nuspec", Manifest("Second", "1.0.0")}});
    // A version of blanks counts as no version.
    MakeArchive(feed / "noversion.nupkg", {{"x.nuspec", Manifest("NoVersion", "  ")}});
    // Element names are matched by case: ID is not id, so this package has a version but no id.
    MakeArchive(feed / "idcase.nupkg",
                {{"x.nuspec", R"(<package><metadata><ID>X</ID><version>1.0.0</version></metadata></package>)"}});
    // The id would come from an entity declared in the DOCTYPE. The manifest is refused as
    // unreadable rather than loaded with the id "v".
    MakeArchive(
        feed / "doctype.nupkg",
        {{"x.nuspec",
          R"(<!DOCTYPE package [<!ENTITY e "v">]><package><metadata><id>&e;</id><version>1.0.0</version></metadata></package>)"}});
    {
        const std::string big(100000, 'x');
        MakeArchive(feed / "crc.nupkg",
                    {{"crc.nuspec", Manifest("Crc", "1.0.0", "<description>" + big + "</description>")}});
        // Opening for both reading and writing keeps the existing contents, where writing alone
        // would empty the file. Eight bytes at offset 300 are then overwritten in place. The
        // stream closes at the end of this block, so the damage is on disk before the feed is
        // read.
        std::fstream file(feed / "crc.nupkg", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(300);
        file.write("garbage!", 8);
    }

    EXPECT_EQ(IdsOf(NuGetLocalFeed::Enumerate(feed.Path())), (Texts{"A 1.0.0", "Deep 1.0.0", "First 1.0.0"}));
    // The full path in the message ties the count to this test's temporary folder. A count of one
    // also shows that a bad archive is reported once per walk.
    EXPECT_EQ(CountLogs("The NuGet package at " + (feed / "nested.nupkg").string() + " carries no .nuspec manifest"),
              1);
    EXPECT_EQ(CountLogs("The .nuspec manifest of the NuGet package at " + (feed / "noversion.nupkg").string() +
                        " declares no id or version"),
              1);
    // Searched without a path, so the count covers the whole log: the two are noversion.nupkg and
    // idcase.nupkg. Another test in the same process that logs this text would change it.
    EXPECT_EQ(CountLogs("declares no id or version"), 2);
    for (const char* name : {"nozip.nupkg", "doctype.nupkg", "crc.nupkg"}) {
        EXPECT_EQ(CountLogs("Could not read the NuGet package at " + (feed / name).string()), 1) << name;
    }
}

TEST(NuGetLocalFeed, ReadsTheManifestFieldsInAnyNamespace) {
    VkzTest::TempDir feed;
    // The manifest mixes usable fields with padded, blank, repeated and nameless ones, so one load
    // shows how each is treated.
    MakePackage(feed / "p.nupkg", "Contoso.Pkg", "2.0.0-Beta", R"xml(
<title> Contoso Package </title><authors>Contoso</authors><tags>a b</tags><description>   </description>
<license type="expression">MIT</license>
<dependencies>
  <group targetFramework="net6.0"><dependency id="Dep" version="[1.0.0, )" /><dependency version="9.0" /></group>
  <group targetFramework="net8.0"><dependency id="dep" version="[2.0.0, )" /><dependency id="Other" /></group>
</dependencies>
<packageTypes><packageType name=" DotnetTool " /><packageType /></packageTypes>
<packageTypes><packageType name="DotnetTool" /></packageTypes>)xml");
    MakePackage(feed / "file.nupkg", "FileLicence", "1.0.0", R"(<license type="file">LICENSE.txt</license>)");
    MakePackage(feed / "plain.nupkg", "PlainLicence", "1.0.0", R"(<license>Apache-2.0</license>)");

    const auto package = NuGetLocalFeed::Load(feed / "p.nupkg");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->Title, "Contoso Package");
    // A description of blanks reads as absent, not as an empty text.
    EXPECT_FALSE(package->Description);
    EXPECT_EQ(package->Tags, "a b");
    EXPECT_EQ(package->LicenseExpression, "MIT");
    EXPECT_TRUE(package->IsPrerelease);
    EXPECT_EQ(package->Size, static_cast<std::int64_t>(std::filesystem::file_size(feed / "p.nupkg")));
    // The groups of both frameworks are merged by id without regard to case, and the first range
    // stays: Dep keeps [1.0.0, ) and the later dep with [2.0.0, ) is dropped. A dependency without
    // an id is skipped, and one without a version has an empty range.
    EXPECT_EQ(package->Dependencies, (std::vector<LocalNuGetDependency>{{"Dep", "[1.0.0, )"}, {"Other", ""}}));
    // Types are gathered from both packageTypes elements. Names are trimmed and a nameless type is
    // dropped, but unlike dependencies, repeats are kept.
    EXPECT_EQ(package->PackageTypes, (Texts{"DotnetTool", "DotnetTool"}));
    // A licence of type "file" names a file in the package, so it is no expression. One without a
    // type, as in the next check, is taken as an expression.
    EXPECT_FALSE(NuGetLocalFeed::Load(feed / "file.nupkg")->LicenseExpression);
    EXPECT_EQ(NuGetLocalFeed::Load(feed / "plain.nupkg")->LicenseExpression, "Apache-2.0");

    // A blank query matches. Other queries are trimmed and sought in the text regardless of case.
    // The last argument limits the search to the id: "package" is not in Contoso.Pkg but is in the
    // title, so it matches only with false.
    EXPECT_TRUE(NuGetLocalFeed::MatchesQuery(*package, "  ", true));
    EXPECT_TRUE(NuGetLocalFeed::MatchesQuery(*package, " contoso.P ", true));
    EXPECT_FALSE(NuGetLocalFeed::MatchesQuery(*package, "package", true));
    EXPECT_TRUE(NuGetLocalFeed::MatchesQuery(*package, "package", false));
    EXPECT_FALSE(NuGetLocalFeed::MatchesQuery(*package, "nowhere", false));
}

TEST(NuGetLocalFeed, ReadsAManifestOfExactlyTheLimitAndRefusesOneByteMore) {
    VkzTest::TempDir feed;
    const std::string head = Manifest("Big", "1.0.0", "<description>");
    const std::string tail = "</description></metadata></package>";
    // Builds a manifest of exactly `total` bytes by padding the description. The sizes are
    // unsigned, so `total` must be at least the length of the opening and closing text together,
    // or the subtraction would wrap to a huge count.
    const auto sized = [&](std::size_t total) {
        // Manifest has already closed the metadata and package, so that ending is cut off here.
        // The tail puts it back after closing the description.
        std::string text = head.substr(0, head.size() - std::string("</metadata></package>").size());
        text += std::string(total - text.size() - tail.size(), 'x') + tail;
        return text;
    };
    MakeArchive(feed / "exact.nupkg", {{"big.nuspec", sized(NuGetLocalFeed::MaxManifestBytes)}});
    MakeArchive(feed / "over.nupkg", {{"big.nuspec", sized(NuGetLocalFeed::MaxManifestBytes + 1)}});
    EXPECT_TRUE(NuGetLocalFeed::Load(feed / "exact.nupkg"));
    EXPECT_FALSE(NuGetLocalFeed::Load(feed / "over.nupkg"));
    EXPECT_EQ(CountLogs("The .nuspec manifest of the NuGet package at " + (feed / "over.nupkg").string() +
                        " declares 4194305 bytes, over the 4194304 byte limit"),
              1);
}

TEST(NuGetLocalFeed, ReusesAnUnchangedArchiveAndReadsARewrittenOneAgain) {
    VkzTest::TempDir feed;
    MakePackage(feed / "p.nupkg", "P", "1.0.0");
    const auto first = NuGetLocalFeed::Load(feed / "p.nupkg");
    // Compares the pointers, not the contents: Enumerate and Load share one cache, so the walk
    // must return the very object loaded before.
    EXPECT_EQ(NuGetLocalFeed::Enumerate(feed.Path()).at(0), first) << "the cached object itself";
    MakePackage(feed / "p.nupkg", "P", "1.0.1");
    // The new version is as long as the old one, so the archive's size may not change, and a
    // coarse file clock could give both writes the same time. Moving the time five seconds on
    // makes the rewrite visible.
    std::filesystem::last_write_time(feed / "p.nupkg",
                                     std::filesystem::last_write_time(feed / "p.nupkg") + std::chrono::seconds(5));
    const auto second = NuGetLocalFeed::Load(feed / "p.nupkg");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Version, "1.0.1");
}

TEST(NuGetLocalFeed, FindsVersionsByTextFirstAndListsThemByPrecedence) {
    VkzTest::TempDir feed;
    MakePackage(feed / "a/tool.1.0.0.nupkg", "Tool", "1.0.0");
    MakePackage(feed / "b/tool.1.0.nupkg", "tool", "1.0");
    MakePackage(feed / "c/tool.2.0.0.nupkg", "Tool", "2.0.0");
    MakePackage(feed / "d/tool.1.10.0.nupkg", "Tool", "1.10.0");
    MakePackage(feed / "e/tool.1.9.0.nupkg", "Tool", "1.9.0");
    MakePackage(feed / "f/tool.beta.nupkg", "Tool", "1.0.0-beta");
    MakePackage(feed / "g/tool.odd.nupkg", "Tool", "not-a-version");
    // The id and version come from the manifest, not from the file name. This copy differs from
    // the other 2.0.0 only in the case of its id.
    MakePackage(feed / "h/tool.copy.nupkg", "TOOL", "2.0.0");
    MakePackage(feed / "i/other.nupkg", "Other", "9.0.0");

    // 1.0 and 1.0.0 are equal in precedence, so only the text match decides between them. The next
    // check asks for the other spelling and gets the other archive.
    EXPECT_EQ(NuGetLocalFeed::Find(feed.Path(), "TOOL", "1.0")->Version, "1.0");
    EXPECT_EQ(NuGetLocalFeed::Find(feed.Path(), "tool", "1.0.0")->Version, "1.0.0");
    // No archive spells its version 1.10, so the search falls back to precedence, where 1.10
    // equals 1.10.0.
    EXPECT_EQ(NuGetLocalFeed::Find(feed.Path(), "tool", "1.10")->Version, "1.10.0");
    EXPECT_FALSE(NuGetLocalFeed::Find(feed.Path(), "tool", "3.0.0"));
    auto versions = NuGetLocalFeed::GetVersionsDescending(feed.Path(), "tool");
    // Of the nine archives, Other has a different id and the two copies of 2.0.0 count once, which
    // leaves seven. The check stops the test on another size, as the lines below index into the
    // list.
    ASSERT_EQ(versions.size(), 7u);
    EXPECT_EQ(versions.front(), "2.0.0");
    EXPECT_EQ(versions.back(), "not-a-version");
    // 1.0 and 1.0.0 are of equal precedence: their order is open.
    EXPECT_EQ(Texts(versions.begin() + 1, versions.begin() + 3), (Texts{"1.10.0", "1.9.0"}));
    // Precedence puts the prerelease below both spellings of 1.0.0, which fill places 3 and 4. The
    // text that is no version comes last.
    EXPECT_EQ(versions[5], "1.0.0-beta");
}

} // namespace
