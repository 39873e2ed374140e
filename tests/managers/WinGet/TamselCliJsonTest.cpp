// The reader of the core executable's JSON and the small readings of its records.

#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliJsonContext.h"

#include "Lumapak/Core/Errors.h"
#include "Vestrel/Tamsel/Core/RecordsJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lumapak::PackageEngine::WinGet;
namespace Core = Vestrel::Tamsel::Core;

namespace {

// Feeds JSON texts to the reader for the core's output and checks which are accepted, which are
// refused and with which error. The first test is a table in which this enum picks the assertion
// for a row. The next ones check that accepted values reach the right members, survive a round
// trip through the core's own writer and print in record form. The remaining tests cover the
// helper's static functions: which updates and sources count, how versions are shown, which
// resource references are tried, and which command-line arguments are built or refused.
enum class Outcome { Read, InvalidData, EmptyOutput };

// Builds an acceptable list response plus an unknown member X holding nested arrays. The root
// object is a level too, so Nested(63) is 64 levels deep and Nested(64) is 65. Both required lists
// are present, which leaves depth as the one thing that can decide the result, and shows that the
// limit holds inside a skipped member as well.
std::string Nested(int depth) {
    std::string json = "{\"Matches\":[],\"Warnings\":[],\"X\":";
    for (int i = 0; i < depth; ++i) {
        json += "[";
    }
    for (int i = 0; i < depth; ++i) {
        json += "]";
    }
    return json + "}";
}

} // namespace

TEST(TamselCliJson, DocumentsAreReadOrRefusedByTheContract) {
    const auto& context = TamselCliJsonContext::Default();
    // The four lambdas drop the parsed result and share one signature, so a row can hold any of
    // them in its std::function. They capture the context by reference and are called within this
    // test only.
    const auto list = [&](const std::string& json) { (void)context.ReadListResponse(json); };
    const auto search = [&](const std::string& json) { (void)context.ReadSearchResponse(json); };
    const auto versions = [&](const std::string& json) { (void)context.ReadVersionsResult(json); };
    const auto sources = [&](const std::string& json) { (void)context.ReadSourcesResponse(json); };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> read;
        std::string json;
        Outcome outcome;
    };
    const std::string match = R"({"Name":"N","Id":"I","LocalId":"L","InstalledVersion":"1"})";
    // A complete hit, spliced in as a search match or as the Package of a versions result. With it
    // in place, a refused row such as null Versions can only be failing on its other members.
    const std::string hit = R"({"SourceName":"s","SourceKind":"Rest","Id":"I","Name":"N"})";
    // Presence and null are separate questions: a versions result may have a null Package but not
    // omit it. The text null parses and yields no object, hence EmptyOutput, while an empty text
    // is no JSON document at all and gives InvalidData. A source kind may be a name in any case or
    // a known number: 0 and 1 are read, 7 is refused. The status 4294967296 is 2 to the power of
    // 32, one more than even an unsigned 32-bit value can hold.
    const Case cases[] = {
        {"empty matches and warnings", list, R"({"Matches":[],"Warnings":[]})", Outcome::Read},
        {"missing Warnings", list, R"({"Matches":[]})", Outcome::InvalidData},
        {"lower-case names", list, R"({"matches":[],"warnings":[],"truncated":true})", Outcome::Read},
        {"unknown members skipped", list, R"({"Matches":[],"Warnings":[],"Extra":{"a":[1]}})", Outcome::Read},
        // The required lists are refused as null; an optional one reads as absent.
        {"null Matches", list, R"({"Matches":null,"Warnings":[]})", Outcome::InvalidData},
        {"null Warnings", list, R"({"Matches":[],"Warnings":null})", Outcome::InvalidData},
        {"null search Matches", search, R"({"Matches":null,"Warnings":[]})", Outcome::InvalidData},
        {"null search Warnings", search, R"({"Matches":[],"Warnings":null})", Outcome::InvalidData},
        {"null SourceWarnings", search, R"({"Matches":[],"Warnings":[],"SourceWarnings":null})", Outcome::Read},
        {"a match with nulls", list,
         R"({"Matches":[{"Name":null,"Id":"I","LocalId":"L","InstalledVersion":"1",)"
         R"("AvailableVersion":null,"ProductCodes":null}],"Warnings":[]})",
         Outcome::Read},
        {"a match without LocalId", list, R"({"Matches":[{"Name":"N","Id":"I","InstalledVersion":"1"}],"Warnings":[]})",
         Outcome::InvalidData},
        {"a null match", list, R"({"Matches":[null],"Warnings":[]})", Outcome::InvalidData},
        {"a null warning text", list, R"({"Matches":[],"Warnings":[null]})", Outcome::InvalidData},
        {"a number for a text", list,
         R"({"Matches":[{"Name":1,"Id":"I","LocalId":"L","InstalledVersion":"1"}],)"
         R"("Warnings":[]})",
         Outcome::InvalidData},
        {"a text for Truncated", list, R"({"Matches":[],"Warnings":[],"Truncated":"true"})", Outcome::InvalidData},
        {"null for Truncated", list, R"({"Matches":[],"Warnings":[],"Truncated":null})", Outcome::InvalidData},
        {"the literal null", list, "null", Outcome::EmptyOutput},
        {"empty output", list, "", Outcome::InvalidData},
        {"an array at the root", list, "[]", Outcome::InvalidData},
        {"a comment", list, R"({"Matches":[],/* c */"Warnings":[]})", Outcome::InvalidData},
        {"a trailing comma", list, R"({"Matches":[],"Warnings":[],})", Outcome::InvalidData},
        {"64 levels", list, Nested(63), Outcome::Read},
        {"65 levels", list, Nested(64), Outcome::InvalidData},
        {"a search hit", search, R"({"Matches":[)" + hit + R"(],"Warnings":[]})", Outcome::Read},
        {"a kind in lower case", search,
         R"({"Matches":[{"SourceName":"s","SourceKind":"preindexed","Id":"I",)"
         R"("Name":"N"}],"Warnings":[]})",
         Outcome::Read},
        {"a kind by number", search,
         R"({"Matches":[{"SourceName":"s","SourceKind":1,"Id":"I","Name":"N"}],)"
         R"("Warnings":[]})",
         Outcome::Read},
        {"an unknown kind number", search,
         R"({"Matches":[{"SourceName":"s","SourceKind":7,"Id":"I","Name":"N"}],)"
         R"("Warnings":[]})",
         Outcome::InvalidData},
        {"an unknown kind name", search,
         R"({"Matches":[{"SourceName":"s","SourceKind":"Zip","Id":"I","Name":"N"}],)"
         R"("Warnings":[]})",
         Outcome::InvalidData},
        {"a hit without its kind", search, R"({"Matches":[{"SourceName":"s","Id":"I","Name":"N"}],"Warnings":[]})",
         Outcome::InvalidData},
        {"a source warning", search,
         R"({"Matches":[],"Warnings":["w"],"SourceWarnings":[{"Operation":"search",)"
         R"("SourceName":"s","SourceKind":"Rest","SourceArg":"a","Message":"m",)"
         R"("HttpStatusCode":503}]})",
         Outcome::Read},
        {"a status beyond 32 bits", search,
         R"({"Matches":[],"Warnings":[],"SourceWarnings":[{"Operation":"o",)"
         R"("SourceName":"s","SourceKind":0,"SourceArg":"a","Message":"m",)"
         R"("HttpStatusCode":4294967296}]})",
         Outcome::InvalidData},
        {"a warning without Message", search,
         R"({"Matches":[],"Warnings":[],"SourceWarnings":[{"Operation":"o",)"
         R"("SourceName":"s","SourceKind":0,"SourceArg":"a"}]})",
         Outcome::InvalidData},
        {"versions", versions, R"({"Package":)" + hit + R"(,"Versions":[{"Version":"1","Channel":""}]})",
         Outcome::Read},
        {"a null package", versions, R"({"Package":null,"Versions":[]})", Outcome::Read},
        {"null Versions", versions, R"({"Package":)" + hit + R"(,"Versions":null})", Outcome::InvalidData},
        {"null version Warnings", versions, R"({"Package":)" + hit + R"(,"Versions":[],"Warnings":null})",
         Outcome::Read},
        {"versions without a package", versions, R"({"Versions":[]})", Outcome::InvalidData},
        {"a version key without Channel", versions, R"({"Package":)" + hit + R"(,"Versions":[{"Version":"1"}]})",
         Outcome::InvalidData},
        {"sources", sources, R"({"Sources":[{"Name":"a","Arg":"https://a.example"}]})", Outcome::Read},
        {"no Sources", sources, "{}", Outcome::Read},
        {"a source without members", sources, R"({"sources":[{}]})", Outcome::Read},
        {"a source that is a text", sources, R"({"Sources":["a"]})", Outcome::InvalidData},
        {"sources as the literal null", sources, "null", Outcome::EmptyOutput},
    };
    for (const auto& c : cases) {
        // All rows share the assertions below, so the row's name has to be attached to a failure
        // to tell which document caused it.
        SCOPED_TRACE(c.name);
        switch (c.outcome) {
        case Outcome::Read: EXPECT_NO_THROW(c.read(c.json)); break;
        case Outcome::InvalidData: EXPECT_THROW(c.read(c.json), Lumapak::Core::InvalidDataError); break;
        case Outcome::EmptyOutput:
            // EXPECT_THROW cannot look at the message, so this outcome is caught by hand. The
            // explicit failure after the read is needed, because a call that returned normally
            // would otherwise pass unnoticed.
            try {
                c.read(c.json);
                ADD_FAILURE() << "no error";
            } catch (const Lumapak::Core::InvalidOperationError& error) {
                EXPECT_EQ(std::string(error.what()), "Tamsel returned empty JSON output.");
            }
            break;
        }
    }
}

TEST(TamselCliJson, ValuesLandInTheirMembers) {
    const auto& context = TamselCliJsonContext::Default();
    const auto list = context.ReadListResponse(
        R"({"matches":[{"NAME":"Tool","id":"Ex.Tool","LocalId":"ARP\\Machine\\X64\\tool","InstalledVersion":"1.0",)"
        R"("AvailableVersion":"2.0","ProductCodes":["tool"],"Scope":null}],"Warnings":["w"],"Truncated":true})");
    // This has to stop the test when it fails, since front() on an empty list is undefined.
    ASSERT_EQ(list.Matches->size(), 1u);
    const auto& row = list.Matches->front();
    EXPECT_EQ(row.Name, "Tool");
    EXPECT_EQ(row.Id, "Ex.Tool");
    // The raw string carries two backslashes per separator, which JSON decodes to one; the literal
    // here also means one, giving ARP\Machine\X64\tool.
    EXPECT_EQ(row.LocalId, "ARP\\Machine\\X64\\tool");
    EXPECT_EQ(row.AvailableVersion, "2.0");
    // An explicit null and an omitted member end up the same: Scope was null in the document,
    // SourceName was not there, and both read as nullopt.
    EXPECT_EQ(row.Scope, std::nullopt);
    EXPECT_EQ(row.SourceName, std::nullopt) << "omitted";
    EXPECT_EQ(*row.ProductCodes, std::vector<std::string>{"tool"});
    ASSERT_TRUE(row.UpgradeCodes) << "an omitted code list keeps its empty default";
    EXPECT_TRUE(row.UpgradeCodes->empty());
    EXPECT_EQ(*list.Warnings, std::vector<std::string>{"w"});
    EXPECT_TRUE(list.Truncated);

    // The later of two spellings wins.
    const auto twice = context.ReadSearchResponse(
        R"({"Matches":[{"SourceName":"s","SourceKind":"rest","Id":"a","id":"b","Name":"N"}],"Warnings":[]})");
    // Names match without regard to case, so Id and id address one member and the first value, a,
    // is overwritten.
    EXPECT_EQ(twice.Matches->front().Id, "b");
    EXPECT_EQ(twice.Matches->front().SourceKind, Core::SourceKind::Rest);

    // What the core writes, the manager reads back.
    Core::VersionsResult written;
    // SourceKind is left at its default, so the round trip must preserve that value too for the
    // packages to compare equal.
    written.Package.SourceName = "main";
    written.Package.Id = "Ex.Tool";
    written.Package.Name = "Tool";
    written.Versions = Core::MakeList<Core::VersionKey>({{"2.0", "beta"}, {"1.0", ""}});
    const auto read = context.ReadVersionsResult(Core::WriteVersionsResultJson(written));
    EXPECT_EQ(read.Package, written.Package);
    // Both lists are dereferenced so that their elements and order are compared.
    EXPECT_EQ(*read.Versions, *written.Versions);

    EXPECT_EQ(context.ReadSourcesResponse(R"({"Sources":[{"name":"a","ARG":"x"},{"Name":"b"}]})"),
              TamselSourcesResponse(std::vector<TamselSourceRecord>{{"a", "x"}, {"b", std::nullopt}}));
    // An absent Sources member stays nullopt and does not turn into an empty list, so callers must
    // check it before use.
    EXPECT_EQ(context.ReadSourcesResponse("{}").Sources, std::nullopt);
}

TEST(TamselCliJson, SourceRecordsPrintAsRecords) {
    EXPECT_EQ(TamselSourceRecord("winget", "https://cdn.example/cache").ToString(),
              "TamselSourceRecord { Name = winget, Arg = https://cdn.example/cache }");
    // An absent Arg prints as nothing between its two surrounding spaces, which is why the
    // expected text has a double space before the brace.
    EXPECT_EQ(TamselSourcesResponse(std::vector<TamselSourceRecord>{{"a", std::nullopt}}).ToString(),
              "TamselSourcesResponse { Sources = [TamselSourceRecord { Name = a, Arg =  }] }");
}

TEST(TamselCliHelper, UpdatesSourcesAndVersionTextsAreFilteredAndShown) {
    // One match is reused and changed step by step: an update counts only once the available
    // version is both present and not empty.
    Core::ListMatch match;
    EXPECT_FALSE(TamselCliHelper::IsUpdate(match)) << "absent";
    match.AvailableVersion = "";
    EXPECT_FALSE(TamselCliHelper::IsUpdate(match)) << "empty";
    match.AvailableVersion = "2.0";
    EXPECT_TRUE(TamselCliHelper::IsUpdate(match));

    struct SourceCase {
        std::optional<std::string> arg;
        bool listed;
    };
    const SourceCase sources[] = {
        {"https://cdn.example/cache", true},
        {"file:///srv/feed", true},
        {"relative/path", false},
        {"/srv/feed", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : sources) {
        EXPECT_EQ(TamselCliHelper::IsListedSource(TamselSourceRecord("s", c.arg)), c.listed)
            << c.arg.value_or("<none>");
    }

    struct VersionCase {
        Core::Text version;
        Core::Text channel;
        std::string text;
    };
    // A channel of blanks only is treated like an empty or absent one, so no brackets appear; a
    // real one gives 1.2 [beta].
    const VersionCase versions[] = {
        {"1.2", "beta", "1.2 [beta]"}, {"1.2", "", "1.2"}, {"1.2", " \t", "1.2"}, {"1.2", std::nullopt, "1.2"}};
    for (const auto& c : versions) {
        EXPECT_EQ(TamselCliHelper::VersionText(Core::VersionKey{c.version, c.channel}), c.text);
    }
}

TEST(TamselCliHelper, ResourceReferencesAreTriedInOrder) {
    struct Case {
        std::string reference;
        std::vector<std::string> candidates;
    };
    // The scheme is matched in any case and written back in lower case. A plain name gives two
    // candidates, the one under Resources first; a leading slash gives a single path under the
    // package; a reference that already names a package is kept as it is. An empty name still
    // yields both forms, and a text without the scheme yields none. Vector equality makes the
    // order part of the check.
    const Case cases[] = {
        {"ms-resource:AppName", {"ms-resource://Example.App/Resources/AppName", "ms-resource://Example.App/AppName"}},
        {"MS-Resource:AppName", {"ms-resource://Example.App/Resources/AppName", "ms-resource://Example.App/AppName"}},
        {"ms-resource:/Strings/AppName", {"ms-resource://Example.App/Strings/AppName"}},
        {"ms-resource://Other.App/Resources/AppName", {"ms-resource://Other.App/Resources/AppName"}},
        {"ms-resource:", {"ms-resource://Example.App/Resources/", "ms-resource://Example.App/"}},
        {"AppName", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TamselCliHelper::GetResourceReferences(c.reference, "Example.App"), c.candidates) << c.reference;
    }
}

TEST(TamselCliHelper, ControlCharactersAndOptionLikeSourceNamesAreRefused) {
    // The length 3 keeps the embedded NUL, which would otherwise end the string after a. The last
    // query ends in the UTF-8 bytes of U+0085, a control character above ASCII, so testing for
    // bytes below 0x20 is not enough.
    const std::vector<std::string> queries = {"a\nb", std::string("a\0b", 3), "tab\there", "del\x7f", "c1\xc2\x85"};
    for (const auto& query : queries) {
        EXPECT_THROW(TamselCliHelper::SearchArguments(query), Lumapak::Core::InvalidOperationError);
    }
    // A leading dash or slash could be taken for an option by the command line, and an empty name
    // selects no source.
    for (const std::string& name : std::vector<std::string>{"-x", "/x", "", "a\rb"}) {
        EXPECT_THROW(TamselCliHelper::BrowseArguments(name), Lumapak::Core::InvalidOperationError) << name;
    }
    // The name with a space stays one element without quotes, and the empty query is passed as an
    // element of its own.
    EXPECT_EQ(TamselCliHelper::BrowseArguments("My Source"),
              (std::vector<std::string>{"search", "--query", "", "--source", "My Source", "--count", "100", "--output",
                                        "json"}));
    // The caller's selectors go unchanged between the show verb and the fixed options at the end.
    EXPECT_EQ(TamselCliHelper::VersionsArguments({"--name", "Some Tool", "--exact"}),
              (std::vector<std::string>{"show", "--name", "Some Tool", "--exact", "--versions", "--output", "json"}));
}
