// The .nuspec texts below are written for these tests in the manifest format NuGet documents
// (learn.microsoft.com/nuget/reference/nuspec).
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"

#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;
using NuGetTest::CountLogs;
using NuGetTest::LoopbackFeed;
using Texts = std::vector<std::string>;

// Serves a service index under /name/v3/ and resolves it, so several feeds can share one loopback
// server without their paths colliding. The {base} in a served body comes out as the server's own
// address. With flat false only the registration resource is offered, which is still enough for
// Resolve to succeed; the result is dereferenced unchecked, so the index has to be usable.
NuGetV3ServiceIndex IndexOf(LoopbackFeed& feed, const std::string& name, bool flat) {
    std::string resources = R"({"@id":"{base}/)" + name + R"(/reg/","@type":"RegistrationsBaseUrl/3.6.0"})";
    if (flat) {
        resources += R"(,{"@id":"{base}/)" + name + R"(/flat/","@type":"PackageBaseAddress/3.0.0"})";
    }
    feed.Serve("/" + name + "/v3/index.json", R"({"resources":[)" + resources + "]}");
    return *NuGetV3ServiceIndex::Resolve(feed.Url("/" + name + "/v3/"));
}

// Each oddity here feeds a check in the next test: upper-case METADATA, a default namespace, a
// blank version, a CDATA section, doubled blanks and line breaks in the tags, nameless package
// types and a dependency with a blank id.
constexpr const char* Nuspec = R"xml(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <METADATA>
    <id>Contoso.Tool</id>
    <version>   </version>
    <authors>Contoso, Fabrikam</authors>
    <license type="file">LICENSE.txt</license>
    <description>A tool <![CDATA[with <markup>]]> and more.</description>
    <tags>cli  tool
 dotnet-tool build
tools</tags>
    <packageTypes><packageType name="DotnetTool" /><packageType name="  " /><PackageType /></packageTypes>
    <dependencies>
      <group targetFramework="net6.0"><dependency id="A" version="[1.0.0, )" /><dependency id=" " /></group>
      <group targetFramework="net8.0"><dependency id="B" /><dependency id="A" version="2.0.0" /></group>
    </dependencies>
  </METADATA>
</package>)xml";

TEST(NuGetV3Metadata, ReadsANuspecIgnoringCaseAndNamespacesAndMergesTheDependencyGroups) {
    // This address is not requested; ParseNuspec only has to hand it back as PackageContent.
    const auto content =
        Uri::TryCreate("https://feed.test/flat/contoso.tool/1.0.0/contoso.tool.1.0.0.nupkg", UriKind::Absolute);
    const auto entry = NuGetV3Client::ParseNuspec(Nuspec, "requested", "1.0.0", content);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Id, "Contoso.Tool");
    EXPECT_EQ(entry->Version, "1.0.0") << "a blank version is the requested one";
    EXPECT_EQ(entry->GetAuthors(), "Contoso, Fabrikam");
    // The element's text is taken whatever its type attribute says, so a license file name ends up
    // in LicenseExpression too.
    EXPECT_EQ(entry->LicenseExpression, "LICENSE.txt");
    EXPECT_EQ(entry->Description, "A tool with <markup> and more.");
    // Split at blanks only: a line break stays inside a piece unless it ends one.
    EXPECT_EQ(entry->GetTags(), (Texts{"cli", "tool", "dotnet-tool", "build\ntools"}));
    EXPECT_TRUE(entry->HasPackageType("dotnettool"));
    // Of the three package type elements one has a blank name and one has no name at all; neither
    // is counted.
    EXPECT_EQ(entry->PackageTypes->size(), 1u);
    EXPECT_EQ(entry->PackageContent, content->ToString());
    ASSERT_TRUE(entry->DependencyGroups);
    // Both framework groups collapse into one group without a target framework. Dependencies keep
    // their document order and are not made unique, so A appears twice with different ranges; the
    // one with the blank id is dropped, and B without a version has an empty range.
    ASSERT_EQ(entry->DependencyGroups->size(), 1u);
    const auto& group = *entry->DependencyGroups->at(0);
    EXPECT_FALSE(group.TargetFramework);
    EXPECT_EQ(group.Dependencies,
              (V3List<V3Dependency>{
                  {V3Dependency{"A", "[1.0.0, )"}, V3Dependency{"B", std::nullopt}, V3Dependency{"A", "2.0.0"}}}));

    // With no id element the requested id is used, in the same way as the blank version above
    // falls back to the requested one.
    EXPECT_EQ(NuGetV3Client::ParseNuspec("<package><metadata><version>2.0</version></metadata></package>", "Req", "1.0",
                                         std::nullopt)
                  ->Id,
              "Req");
    // Well-formed XML without a metadata element is no error but an empty result; only text that
    // cannot be accepted as XML throws.
    EXPECT_FALSE(NuGetV3Client::ParseNuspec("<package><other /></package>", "Req", "1.0", std::nullopt));
    // A document type declaration is refused outright, even when its entity is never used.
    EXPECT_THROW(NuGetV3Client::ParseNuspec(R"(<!DOCTYPE package [<!ENTITY x "y">]><package><metadata /></package>)",
                                            "Req", "1.0", std::nullopt),
                 Lumapak::Core::InvalidDataError);
    EXPECT_THROW(NuGetV3Client::ParseNuspec("<package><metadata>", "Req", "1.0", std::nullopt),
                 Lumapak::Core::InvalidDataError);
}

// The same text goes through both parsers, so the difference between them lies in how they compare
// names and not in the input.
TEST(NuGetV3Metadata, AFeedsManifestMatchesNamesIgnoringCaseAndAFoldersManifestExactly) {
    const std::string manifest =
        "<package><METADATA><ID>Mixed.Case</ID><Version>1.0.0</Version>"
        "<packageTypes><PackageType name=\"DotnetTool\" /></packageTypes></METADATA></package>";
    // "Req" and "9.0" differ from the manifest on purpose, to show that its own values win over
    // the requested ones.
    const auto entry = NuGetV3Client::ParseNuspec(manifest, "Req", "9.0", std::nullopt);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Id, "Mixed.Case");
    EXPECT_EQ(entry->Version, "1.0.0");
    EXPECT_TRUE(entry->HasPackageType("DotnetTool"));
    // The folder parser looks for lower-case names exactly, misses METADATA and therefore returns
    // nothing.
    EXPECT_FALSE(NuGetLocalFeed::ParseNuspec(manifest, "/feed/p.nupkg", 1, {}));
}

// The order tested is the registration leaf, then the entry inlined in it or the catalog document
// it points to, then the .nuspec in the package folder. Every package has its own id, so the
// request counts show which source was asked for it.
TEST(NuGetV3Metadata, FindsTheCatalogEntryAlongTheChainOfSources) {
    LoopbackFeed feed;
    const auto index = IndexOf(feed, "chain", true);
    const std::string nuspec =
        R"(<package><metadata><id>Pkg</id><version>1.0.0</version><description>from nuspec</description></metadata></package>)";
    // Inline: completed from the leaf only where the entry is silent.
    feed.Serve("/chain/reg/inline/1.0.0.json",
               R"({"packageContent":"{base}/leaf.nupkg","published":"leaf-time","listed":false,
        "catalogEntry":{"id":"Inline","version":"1.0.0","published":"own-time"}})");
    // A catalog document: read from its address.
    feed.Serve("/chain/reg/doc/1.0.0.json", R"({"listed":true,"catalogEntry":"{base}/catalog/doc.json"})");
    // The trailing comma is intended: catalog documents are read with the same tolerance as the
    // other answers.
    feed.Serve("/catalog/doc.json", R"({"id":"Doc","version":"1.0.0","description":"from catalog",})");
    // A missing catalog document, and one the answer names outside the web: the .nuspec next.
    feed.Serve("/chain/reg/gone/1.0.0.json", R"({"catalogEntry":"{base}/catalog/gone.json"})");
    feed.Serve("/chain/flat/gone/1.0.0/gone.nuspec", nuspec);
    feed.Serve("/chain/reg/local/1.0.0.json", R"({"catalogEntry":"file:///srv/catalog/local.json"})");
    feed.Serve("/chain/flat/local/1.0.0/local.nuspec", nuspec);
    // A catalog document that is no JSON: none, and the .nuspec is not asked.
    feed.Serve("/chain/reg/bad/1.0.0.json", R"({"catalogEntry":"{base}/catalog/bad.json"})");
    feed.Serve("/catalog/bad.json", "not json");
    feed.Serve("/chain/flat/bad/1.0.0/bad.nuspec", nuspec);

    // The leaf was served as inline/1.0.0.json, so this passes only if the id is lower-cased and
    // "1.0" is normalised to "1.0.0" before the address is built.
    const auto inlined = NuGetV3Client::GetCatalogEntry(index, "Inline", "1.0");
    ASSERT_TRUE(inlined);
    EXPECT_EQ(inlined->PackageContent, feed.Url("/leaf.nupkg"));
    // Both the leaf and the entry give a time, and the entry's own one wins. PackageContent and
    // Listed come from the leaf because the entry lacks them.
    EXPECT_EQ(inlined->Published, "own-time");
    EXPECT_EQ(inlined->Listed, false);
    const auto document = NuGetV3Client::GetCatalogEntry(index, "Doc", "1.0.0");
    EXPECT_EQ(document->Description, "from catalog");
    // The document does not say whether the package is listed, so the leaf's value is carried over
    // to a fetched entry too.
    EXPECT_EQ(document->Listed, true);
    EXPECT_EQ(NuGetV3Client::GetCatalogEntry(index, "Gone", "1.0.0")->Description, "from nuspec");
    EXPECT_EQ(NuGetV3Client::GetCatalogEntry(index, "Local", "1.0.0")->Description, "from nuspec");
    // A file: address must not be turned into a request for the same path on the feed either.
    EXPECT_EQ(feed.RequestsFor("/srv/catalog/local.json"), 0);
    EXPECT_FALSE(NuGetV3Client::GetCatalogEntry(index, "Bad", "1.0.0"));
    // The error is caught inside GetCatalogEntry, logged once with id, version and index address,
    // and reported to the caller as an empty result.
    EXPECT_EQ(
        CountLogs("Malformed NuGet V3 package metadata for Bad 1.0.0 on feed " + feed.Url("/chain/v3/index.json")), 1);
    EXPECT_EQ(feed.RequestsFor("/chain/flat/bad/1.0.0/bad.nuspec"), 0);
    // No leaf and no .nuspec on a feed with a package base address: the pages are not walked.
    EXPECT_FALSE(NuGetV3Client::GetCatalogEntry(index, "Nowhere", "1.0.0"));
    // Walking the pages can cost many requests, so it is kept for feeds that offer no package base
    // address; the next test covers those.
    EXPECT_EQ(feed.RequestsFor("/chain/reg/nowhere/index.json"), 0);
    // A .nuspec that is no XML.
    feed.Serve("/chain/flat/broken/1.0.0/broken.nuspec", "<package><metadata>");
    // ParseNuspec throws on such text, but GetNuspecMetadata turns the exception into a warning
    // and an empty result.
    EXPECT_FALSE(NuGetV3Client::GetNuspecMetadata(index, "Broken", "1.0.0"));
    EXPECT_EQ(CountLogs("Malformed NuGet nuspec at Url=" + feed.Url("/chain/flat/broken/1.0.0/broken.nuspec")), 1);
}

// The feed offers no package base address and serves no leaf for Pkg, so only the registration
// pages are left as a source.
TEST(NuGetV3Metadata, FindsTheEntryOnTheRegistrationPageWhoseBoundsHoldTheVersion) {
    LoopbackFeed feed;
    const auto index = IndexOf(feed, "pages", false);
    // Neither page has its items inlined. Version 1.0.0 lies above the first page's upper bound
    // 0.9.0 and exactly on the second page's lower bound, so only p2.json is worth fetching; the
    // bounds are inclusive.
    feed.Serve("/pages/reg/pkg/index.json", R"({"items":[
        {"@id":"{base}/pages/p1.json","lower":"0.1.0","upper":"0.9.0"},
        {"@id":"{base}/pages/p2.json","lower":"1.0.0","upper":"2.0.0"}]})");
    // Only the third leaf matches. The first holds just an address, which is passed over and not
    // fetched, and the second is another version.
    feed.Serve("/pages/p2.json", R"({"items":[
        {"catalogEntry":"{base}/catalog/skipped.json"},
        {"catalogEntry":{"version":"1.5.0"}},
        {"packageContent":"{base}/pkg.1.0.0.nupkg","catalogEntry":{"id":"Pkg","version":"1.0.0"}}]})");
    const auto entry = NuGetV3Client::GetCatalogEntry(index, "Pkg", "1.0");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Version, "1.0.0");
    // The leaf's packageContent completes an entry found on a page, just as it does for one from a
    // single leaf.
    EXPECT_EQ(entry->PackageContent, feed.Url("/pkg.1.0.0.nupkg"));
    EXPECT_EQ(feed.RequestsFor("/pages/p1.json"), 0);
    EXPECT_EQ(feed.RequestsFor("/catalog/skipped.json"), 0);
    // 3.0.0 lies outside the bounds of both pages, so nothing is found.
    EXPECT_FALSE(NuGetV3Client::GetCatalogEntry(index, "Pkg", "3.0.0"));

    // A null page makes the whole answer malformed: one warning and an empty result, without an
    // exception reaching the caller.
    feed.Serve("/pages/reg/nullpage/index.json", R"({"items":[null]})");
    EXPECT_FALSE(NuGetV3Client::GetCatalogEntry(index, "NullPage", "1.0.0"));
    EXPECT_EQ(CountLogs("Malformed NuGet V3 package metadata for NullPage 1.0.0"), 1);
}

} // namespace
