/*
 * Pins the exact JSON text of the list, search and versions responses and checks that reading it
 * gives the records back. Each golden test builds a response, writes it, compares the whole
 * string, so that member order, spacing and escapes all count, and then reads the text again. The
 * last test feeds short hand-written JSON to the readers to cover missing members and source kinds
 * they must refuse.
 */
#include "Vestrel/Tamsel/Core/RecordsJson.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

using namespace Vestrel::Tamsel::Core;

namespace {

SearchMatch Match() {
    SearchMatch match;
    match.SourceName = "msstore";
    match.SourceKind = SourceKind::Rest;
    match.Id = "9NBLGGH4NNS1";
    match.Name = "App \"One\"";
    match.Version = "1.2";
    match.Channel = "";
    return match;
}

RepositoryWarning Warning() {
    RepositoryWarning warning;
    warning.Operation = "search";
    warning.SourceName = "winget";
    warning.SourceKind = SourceKind::PreIndexed;
    warning.SourceArg = "https://cdn.example/cache";
    warning.Message = "locked";
    warning.HttpStatusCode = 404;
    return warning;
}

TEST(RecordsJson, ListResponseGolden) {
    ListResponse response;
    ListMatch row;
    row.Name = "Editor";
    row.Id = "Vendor.Editor";
    row.InstalledVersion = "1.0";
    row.AvailableVersion = "1.1";
    row.ProductCodes = MakeList<std::string>({"{A1}"});
    // An absent list is written as null. PackageFamilyNames is left alone, keeps its default empty
    // list and is written as [].
    row.UpgradeCodes = nullptr;
    response.Matches = MakeList<ListMatch>({row});
    response.Warnings = MakeList<std::string>();
    response.Truncated = true;
    const std::string json = WriteListResponseJson(response);
    EXPECT_EQ(json, R"({"Matches":[{"Name":"Editor","Id":"Vendor.Editor","LocalId":null,"InstalledVersion":"1.0",)"
                    R"("AvailableVersion":"1.1","SourceName":null,"Publisher":null,"Scope":null,)"
                    R"("InstallerCategory":null,"InstallLocation":null,"PackageFamilyNames":[],)"
                    R"("ProductCodes":["{A1}"],"UpgradeCodes":null}],"Warnings":[],"Truncated":true})");
    // The round trip is compared as text because ListMatch compares its lists by identity: a row
    // read back owns new lists and would not equal the first one.
    const ListResponse back = ReadListResponseJson(json);
    EXPECT_EQ(WriteListResponseJson(back), json);
}

TEST(RecordsJson, SearchResponseGolden) {
    SearchResponse response;
    response.Matches = MakeList<SearchMatch>({Match()});
    response.SourceWarnings = MakeList<RepositoryWarning>({Warning()});
    // Asks for indented output with a line feed as the break. The raw string below holds plain
    // line feeds, so any other break would fail the comparison.
    const std::string json = WriteSearchResponseJson(response, {true, "\n"});
    EXPECT_EQ(json, R"({
  "Matches": [
    {
      "SourceName": "msstore",
      "SourceKind": "Rest",
      "Id": "9NBLGGH4NNS1",
      "Name": "App \u0022One\u0022",
      "Moniker": null,
      "Version": "1.2",
      "Channel": "",
      "MatchCriteria": null
    }
  ],
  "Warnings": null,
  "SourceWarnings": [
    {
      "Operation": "search",
      "SourceName": "winget",
      "SourceKind": "PreIndexed",
      "SourceArg": "https://cdn.example/cache",
      "SourceIdentifier": null,
      "RequestUri": null,
      "CachePath": null,
      "Message": "locked",
      "ExceptionType": null,
      "HttpStatusCode": 404
    }
  ],
  "Truncated": false
})");
    const SearchResponse back = ReadSearchResponseJson(json);
    ASSERT_TRUE(back.Matches && back.SourceWarnings);
    EXPECT_EQ(back.Matches->at(0), Match());
    EXPECT_EQ(back.SourceWarnings->at(0), Warning());
    // The null in the text comes back as an absent list, not as an empty one.
    EXPECT_FALSE(back.Warnings);
}

TEST(RecordsJson, VersionsResultGolden) {
    VersionsResult result;
    result.Package = Match();
    result.Versions = MakeList<VersionKey>({{"2.0", std::nullopt}, {"1.0", "beta"}});
    const std::string json = WriteVersionsResultJson(result);
    EXPECT_EQ(json, R"({"Package":{"SourceName":"msstore","SourceKind":"Rest","Id":"9NBLGGH4NNS1",)"
                    R"("Name":"App \u0022One\u0022","Moniker":null,"Version":"1.2","Channel":"","MatchCriteria":null},)"
                    R"("Versions":[{"Version":"2.0","Channel":null},{"Version":"1.0","Channel":"beta"}],)"
                    R"("Warnings":[],"SourceWarnings":[]})");
    const VersionsResult back = ReadVersionsResultJson(json);
    EXPECT_EQ(back.Package, Match());
    ASSERT_TRUE(back.Versions);
    // Dereferenced so that the entries are compared; the two list pointers differ.
    EXPECT_EQ(*back.Versions, *result.Versions);
}

TEST(RecordsJson, ReadingKeepsDefaultsForMissingMembersAndRefusesUnknownKinds) {
    // Versions has no default list and stays absent, while Warnings keeps the empty list it is
    // constructed with.
    const VersionsResult sparse = ReadVersionsResultJson(R"({"Package":{"Id":"A"}})");
    EXPECT_EQ(sparse.Package.Id, "A");
    EXPECT_FALSE(sparse.Versions);
    ASSERT_TRUE(sparse.Warnings);
    EXPECT_TRUE(sparse.Warnings->empty());
    EXPECT_THROW(ReadSearchResponseJson(R"({"Matches":[{"SourceKind":"Msix"}]})"), Lumapak::Core::InvalidDataError);
    // A number is refused as well: kinds are read by name, not by enum value.
    EXPECT_THROW(ReadSearchResponseJson(R"({"Matches":[{"SourceKind":1}]})"), Lumapak::Core::InvalidDataError);
}

} // namespace
