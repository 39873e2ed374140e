/*
 * Checks how JSON answers of a V3 feed become typed values: which texts are refused with
 * InvalidDataError, how absent and null members show up, and how loosely typed authors and tags
 * turn into strings. Each test passes literal JSON to Deserialize or V3RawJson::Parse and compares
 * the fields, so no feed is contacted. Members whose kind varies are held raw at first and read
 * later by AsStringList, AsJoinedString or DeserializeCatalogEntry, so a wrong kind inside them
 * shows only in that second step.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
using Texts = std::vector<std::string>;

TEST(NuGetV3Json, ReadsTrailingCommasButRefusesCommentsAndValuesOfAnotherKind) {
    const struct {
        const char* Json;
        // False demands an InvalidDataError: an empty result or an exception of another type fails
        // the row as well.
        bool Readable;
    } cases[] = {
        {R"({"id":"A","version":"1.0.0","packageSize":12,"listed":false,})", true},
        {R"({"id":"A","dependencyGroups":[{"targetFramework":"net8.0","dependencies":[],},],})", true},
        {R"({"id":"A" /* comment */})", false},
        {"{\"id\":\"A\"} // comment", false},
        {R"({"packageSize":"12"})", false},
        {R"({"packageSize":null})", false},
        {R"({"packageSize":1.5})", false},
        {R"({"listed":"true"})", false},
        {R"({"id":5})", false},
        {R"({"id":{"nested":true}})", false},
        {R"({"dependencyGroups":{}})", false},
        {R"({"id":"A")", false},
        // Raw values take any kind.
        {R"({"authors":{"x":1},"tags":5})", true},
    };
    for (const auto& c : cases) {
        if (c.Readable) {
            EXPECT_NO_THROW(NuGetV3Json::Deserialize<V3CatalogEntry>(c.Json)) << c.Json;
        } else {
            EXPECT_THROW(NuGetV3Json::Deserialize<V3CatalogEntry>(c.Json), Lumapak::Core::InvalidDataError) << c.Json;
        }
    }
}

TEST(NuGetV3Json, NamesMatchExactlyAndMissingMembersStayEmpty) {
    const auto entry = NuGetV3Json::Deserialize<V3CatalogEntry>(
        R"json({"id":"Contoso.Tool","Version":"9.9.9","description":null,"listed":true,"unknown":[1,2],
            "dependencyGroups":[null,{"targetFramework":".NETStandard2.0","dependencies":[{"id":"Dep","range":"[1.0.0, )"}]}],
            "packageTypes":[{"name":"DotnetTool"}]})json");
    // An assertion rather than an expectation, because the lines below dereference the entry.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Id, "Contoso.Tool");
    EXPECT_FALSE(entry->Version) << "\"Version\" is not \"version\"";
    EXPECT_FALSE(entry->Description);
    EXPECT_EQ(entry->Listed, true);
    // The size has no empty state: an absent member reads as 0, whereas an explicit null is
    // refused in the test above. Description, in contrast, accepts null and stays empty.
    EXPECT_EQ(entry->PackageSize, 0);
    EXPECT_FALSE(entry->Published);
    EXPECT_TRUE(entry->Authors.IsAbsent());
    ASSERT_TRUE(entry->DependencyGroups);
    ASSERT_EQ(entry->DependencyGroups->size(), 2u);
    // A null group keeps its place as an empty element, so the real group stays at index 1. Code
    // that walks the list has to check each element before dereferencing it.
    EXPECT_FALSE(entry->DependencyGroups->at(0));
    EXPECT_EQ(entry->DependencyGroups->at(1)->Dependencies->at(0)->Range, "[1.0.0, )");
    // Package type names compare without regard to case, unlike the member names of the JSON.
    EXPECT_TRUE(entry->HasPackageType("dotnettool"));
    EXPECT_FALSE(entry->HasPackageType("Dependency"));
    // The JSON literal null is valid input and yields an empty result, not an exception.
    EXPECT_FALSE(NuGetV3Json::Deserialize<V3CatalogEntry>("null"));
    // The list holds one null element, which HasPackageType has to pass over instead of
    // dereferencing.
    EXPECT_FALSE(NuGetV3Json::Deserialize<V3CatalogEntry>(R"({"packageTypes":[null]})")->HasPackageType("x"));
}

TEST(NuGetV3Json, ReadsTheLinkedNamesOfResourcesAndPagesAndKeepsRawValues) {
    const auto index = NuGetV3Json::Deserialize<V3ServiceIndex>(
        R"({"version":"3.0.0","resources":[{"@id":"https://feed.test/query","@type":["SearchQueryService","x"],"id":"no"},null]})");
    ASSERT_TRUE(index && index->Resources && index->Resources->size() == 2u);
    // Id is filled from "@id"; the plain "id" with the value "no" is there to show that it is not
    // picked up.
    EXPECT_EQ(index->Resources->at(0)->Id, "https://feed.test/query");
    // Type stays raw because a feed may send one string or an array of them; here the array comes
    // back unchanged.
    EXPECT_EQ(index->Resources->at(0)->Type.ToJson(), R"(["SearchQueryService","x"])");
    EXPECT_FALSE(index->Resources->at(1));

    const auto registration = NuGetV3Json::Deserialize<V3RegistrationIndex>(
        R"({"items":[{"@id":"https://feed.test/reg/a/page/1.0.0/2.0.0.json","lower":"1.0.0","upper":"2.0.0"},
                     {"@id":"p2","items":[{"catalogEntry":"https://feed.test/catalog/a.2.1.0.json","listed":false},
                                          {"catalogEntry":{"id":"A","version":"3.0.0"},"published":"1900-01-01T00:00:00+00:00"}]}]})");
    ASSERT_TRUE(registration);
    const auto& pages = *registration->Items;
    EXPECT_FALSE(pages.at(0)->Items) << "a page that is not inlined";
    EXPECT_EQ(pages.at(0)->Lower, "1.0.0");
    const auto& leaves = *pages.at(1)->Items;
    EXPECT_EQ(leaves.at(0)->Listed, false);
    // Three states must stay apart on a leaf: this one says nothing about listing and is empty,
    // while the leaf before it says false.
    EXPECT_FALSE(leaves.at(1)->Listed);
    // A catalogEntry may be the address of a document or the entry itself. A string gives an empty
    // result without an exception, so the caller can tell that the entry has to be fetched; an
    // object with a member of the wrong kind still throws, as checked below.
    EXPECT_FALSE(NuGetV3Json::DeserializeCatalogEntry(leaves.at(0)->CatalogEntry)) << "an address is no entry";
    EXPECT_EQ(NuGetV3Json::DeserializeCatalogEntry(leaves.at(1)->CatalogEntry)->Version, "3.0.0");
    EXPECT_EQ(leaves.at(1)->Published, "1900-01-01T00:00:00+00:00");
    EXPECT_THROW(NuGetV3Json::DeserializeCatalogEntry(V3RawJson::Parse(R"({"listed":"no"})")),
                 Lumapak::Core::InvalidDataError);

    const auto search = NuGetV3Json::Deserialize<V3SearchResponse>(
        R"({"totalHits":2,"data":[{"id":"A","authors":"x, y","tags":["t"]}]})");
    EXPECT_EQ(search->TotalHits, 2);
    EXPECT_EQ(NuGetV3Json::AsJoinedString(search->Data->at(0)->Authors), "x, y");
    EXPECT_FALSE(search->Data->at(0)->IsExactIdFallback);
    EXPECT_THROW(NuGetV3Json::Deserialize<V3SearchResponse>(R"({"totalHits":null})"), Lumapak::Core::InvalidDataError);
    // A null version is kept as an empty element in the middle of the list, and the trailing comma
    // adds no element.
    EXPECT_EQ(NuGetV3Json::Deserialize<V3FlatContainerIndex>(R"({"versions":["1.0.0",null,"2.0.0-beta",]})")->Versions,
              (V3List<std::string>{{"1.0.0", std::nullopt, "2.0.0-beta"}}));
}

TEST(NuGetV3Json, TurnsLooselyTypedAuthorsAndTagsIntoTexts) {
    const struct {
        const char* Raw;
        Texts List;
        std::optional<std::string> Joined;
    } cases[] = {
        {R"(" a , b,, c ")", {"a", "b", "c"}, "a, b, c"},
        {R"("  ")", {}, std::nullopt},
        {R"("single")", {"single"}, "single"},
        {R"([" padded ", 5, "", "with, comma", null])", {"padded", "with, comma"}, "padded, with, comma"},
        {R"([])", {}, std::nullopt},
        {R"(["x","y"])", {"x", "y"}, "x, y"},
        {"5", {}, std::nullopt},
        {"null", {}, std::nullopt},
        {R"({"a":"b"})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto raw = V3RawJson::Parse(c.Raw);
        // A string is split at commas, and its pieces are trimmed and dropped when blank: " a ,
        // b,, c " gives a, b, c. In an array each string is one item and is not split again, so
        // "with, comma" stays whole, while numbers, nulls and empty strings are left out.
        EXPECT_EQ(NuGetV3Json::AsStringList(raw), c.List) << c.Raw;
        // The join is ", " between the items of that list. Where the list is empty the result is
        // nullopt and not an empty string, which lets callers tell "nothing given" from a text.
        EXPECT_EQ(NuGetV3Json::AsJoinedString(raw), c.Joined) << c.Raw;
    }
    // A default-constructed raw value stands for a member that was absent, and reads like null.
    EXPECT_TRUE(NuGetV3Json::AsStringList(V3RawJson()).empty());

    V3CatalogEntry entry;
    entry.Authors = V3RawJson::Parse(R"(["a","b"])");
    entry.Tags = V3RawJson::Parse(R"("t1,t2")");
    EXPECT_EQ(entry.GetAuthors(), "a, b");
    EXPECT_EQ(entry.GetTags(), (Texts{"t1", "t2"}));
    // The overrides are tested for presence, not for content: an empty string and an empty list
    // both replace what the raw values would give.
    entry.AuthorsOverride = "";
    entry.TagsOverride = Texts{};
    EXPECT_EQ(entry.GetAuthors(), "") << "an empty override still wins";
    EXPECT_TRUE(entry.GetTags().empty());
}

} // namespace
