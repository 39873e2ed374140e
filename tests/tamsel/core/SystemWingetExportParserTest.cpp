// Reading what "winget source export" prints, and the two text tests of the mirror: the
// secure-settings stub and the package full name.
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Vestrel::Tamsel::Core;
using Lumapak::Core::InvalidOperationError;

// The defaults match what the parser fills in for members the export leaves out, so an expected
// record has to spell out only what differs from them.
SourceRecord Source(std::string name, SourceKind kind, std::string arg, std::string identifier,
                    std::string trust = "None", bool isExplicit = false, int priority = 0) {
    SourceRecord source(std::move(name), kind, std::move(arg), std::move(identifier));
    source.TrustLevel = std::move(trust);
    source.Explicit = isExplicit;
    source.Priority = priority;
    return source;
}

// Names the same identifier under both "Data" and "Identifier", and gives the trust level as an
// array, which the expected record holds as the plain text "Trusted".
const char* const kWinget =
    R"({"Name":"winget","Type":"Microsoft.PreIndexed.Package","Arg":"https://cdn.example/cache","Data":"Microsoft.Winget.Source_8wekyb3d8bbwe","Identifier":"Microsoft.Winget.Source_8wekyb3d8bbwe","TrustLevel":["Trusted"],"Explicit":false,"Priority":0})";
// Has no "Priority", so reading it also covers the default of 0.
const char* const kStore =
    R"({"Name":"msstore","Type":"Microsoft.Rest","Arg":"https://store.example/api","Data":"StoreEdgeFD","Identifier":"StoreEdgeFD","TrustLevel":["Trusted"],"Explicit":false})";

// Expected result for kWinget and to be kept in step with it: a change to the JSON text above
// needs the same change here.
SourceRecord WingetSource() {
    return Source("winget", SourceKind::PreIndexed, "https://cdn.example/cache",
                  "Microsoft.Winget.Source_8wekyb3d8bbwe", "Trusted");
}
SourceRecord StoreSource() {
    return Source("msstore", SourceKind::Rest, "https://store.example/api", "StoreEdgeFD", "Trusted");
}

// A source object with the three required members and `extra` members after them.
std::string With(const std::string& extra) {
    // The comma is added only when something follows, because a trailing comma would make the
    // object invalid JSON and the test would then fail for the wrong reason.
    return R"({"Name":"s","Type":"Microsoft.Rest","Arg":"https://a.example")" + (extra.empty() ? "" : "," + extra) +
           "}";
}

TEST(SystemWingetExportParser, ReadsEachShapeOfTheExport) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<SourceRecord> expected;
    };
    // Mixes what line-by-line reading must tolerate: CRLF ends, a blank line between the objects,
    // and spaces on both sides of the second one.
    const std::string lines = std::string(kWinget) + "\r\n\r\n  " + kStore + "  \r\n";
    // The same two sources come in each container form, and the result keeps the order of the
    // input: the LF row lists msstore first and so expects it first. Output without any source,
    // whether white space or an empty array, is an empty list and not an error.
    const Case cases[] = {
        {"nothing", "", {}},
        {"white space only", " \r\n\t\n", {}},
        {"an array", std::string("[") + kWinget + "," + kStore + "]", {WingetSource(), StoreSource()}},
        {"an empty array", "[]", {}},
        {"an object with Sources", std::string(" {\"Sources\":[") + kStore + "]} ", {StoreSource()}},
        {"one object", std::string("\n") + kStore + "\n", {StoreSource()}},
        {"one object per line, blank lines between", lines, {WingetSource(), StoreSource()}},
        {"lines split by LF alone", std::string(kStore) + "\n" + kWinget, {StoreSource(), WingetSource()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemWingetSourceStore::ParseExport(c.text), c.expected) << c.label;
    }
    EXPECT_TRUE(SystemWingetSourceStore::ParseExport(std::nullopt).empty());
}

TEST(SystemWingetExportParser, ReadsEachMemberByItsRules) {
    struct Case {
        const char* label;
        std::string element;
        SourceRecord expected;
    };
    // The identifier defaults to "s", the name used by With, because the name is the last fallback
    // when neither "Identifier" nor "Data" gives a value.
    const auto rest = [](std::string identifier = "s") {
        return Source("s", SourceKind::Rest, "https://a.example", std::move(identifier));
    };
    auto trusted = rest();
    trusted.TrustLevel = "Trusted";
    auto isExplicit = rest();
    isExplicit.Explicit = true;
    // Builds on the plain record, so rows whose priority is unusable expect rest() itself, with
    // priority 0.
    const auto priority = [&](int value) {
        auto source = rest();
        source.Priority = value;
        return source;
    };
    // The identifier is looked up in "Identifier", then "Data", then the name, and null counts as
    // absent. Trust accepts the text in any case, the number 1, or an array with a matching
    // element. Explicit takes true or that word as text, with outer spaces and case ignored.
    // Priority must be a whole number within 32 bits, also when given as text: 2147483648 is one
    // too large and 5.0 is not written as an integer, so both give 0. Unusable values fall back to
    // the default without failing the export.
    const Case cases[] = {
        {"identifier from Identifier", With(R"("Identifier":"id","Data":"data")"), rest("id")},
        {"identifier from Data", With(R"("Data":"data")"), rest("data")},
        {"identifier from the name", With(""), rest("s")},
        {"identifier given as null", With(R"("Identifier":null,"Data":"data")"), rest("data")},
        {"identifier given as a number keeps its JSON text", With(R"("Identifier":1.50)"), rest("1.50")},
        {"type of another case", R"({"Name":"s","Type":"microsoft.REST","Arg":"https://a.example"})", rest()},
        {"trust as [\"Trusted\"]", With(R"("TrustLevel":["Trusted"])"), trusted},
        {"trust as [1, \"trusted\"]", With(R"("TrustLevel":[1,"trusted"])"), trusted},
        {"trust as \"trusted\"", With(R"("TrustLevel":"trusted")"), trusted},
        {"trust as 1", With(R"("TrustLevel":1)"), trusted},
        {"trust as []", With(R"("TrustLevel":[])"), rest()},
        {"trust as \"None\"", With(R"("TrustLevel":"None")"), rest()},
        {"trust as 0", With(R"("TrustLevel":0)"), rest()},
        {"trust as 1.5", With(R"("TrustLevel":1.5)"), rest()},
        {"trust as 4294967296", With(R"("TrustLevel":4294967296)"), rest()},
        {"trust as true", With(R"("TrustLevel":true)"), rest()},
        {"explicit as true", With(R"("Explicit":true)"), isExplicit},
        {"explicit as \"TRUE\"", With(R"("Explicit":"TRUE")"), isExplicit},
        {"explicit as \" true \"", With(R"("Explicit":" true ")"), isExplicit},
        {"explicit as \"yes\"", With(R"("Explicit":"yes")"), rest()},
        {"explicit as 1", With(R"("Explicit":1)"), rest()},
        {"priority as 7", With(R"("Priority":7)"), priority(7)},
        {"priority as \"5\"", With(R"("Priority":"5")"), priority(5)},
        {"priority as \" -3 \"", With(R"("Priority":" -3 ")"), priority(-3)},
        {"priority as -2147483648", With(R"("Priority":-2147483648)"), priority(-2147483648)},
        {"priority as 2147483648", With(R"("Priority":2147483648)"), rest()},
        {"priority as 5.0", With(R"("Priority":5.0)"), rest()},
        {"priority as true", With(R"("Priority":true)"), rest()},
        {"members matched with their case", With(R"("priority":4,"explicit":true,"trustlevel":"Trusted")"), rest()},
    };
    for (const auto& c : cases) {
        // Compares a whole list of one record, so the row also fails if another member changes or
        // if the object is read as more than one source.
        EXPECT_EQ(SystemWingetSourceStore::ParseExport(c.element), std::vector<SourceRecord>{c.expected}) << c.label;
    }
}

TEST(SystemWingetExportParser, FailsTheWholeExportOnOneBadLineOrElement) {
    struct Case {
        const char* label;
        std::string text;
        std::string message;
    };
    // Good sources next to the bad one do not save the export, so a partial list cannot pass for a
    // complete one. Two kinds of message occur. A line or root object that is not recognised as a
    // source is quoted with its outer spaces removed. Something already taken as a source, such as
    // the 3 inside an array, is reported by the first required member it lacks, and a member of
    // the wrong type, like the Arg given as true, counts as lacking.
    const Case cases[] = {
        {"a line that is not JSON", std::string(kWinget) + "\nWarning: something\n" + kStore,
         "WinGet source export returned a non-source line: Warning: something"},
        {"a JSON object without Name", std::string(kWinget) + "\r\n  {\"Type\":\"Microsoft.Rest\"}  ",
         "WinGet source export returned a non-source line: {\"Type\":\"Microsoft.Rest\"}"},
        {"a JSON line that is an array", std::string(kWinget) + "\n[]",
         "WinGet source export returned a non-source line: []"},
        {"a root object of neither form", R"({"Sources":{}})",
         "WinGet source export returned a non-source line: {\"Sources\":{}}"},
        {"an array element that is no object", std::string("[") + kWinget + ",3]",
         "WinGet source export did not include 'Name'."},
        {"a source without Type", R"([{"Name":"s","Arg":"a"}])", "WinGet source export did not include 'Type'."},
        {"a source whose Arg is not text", R"({"Name":"s","Type":"Microsoft.Rest","Arg":true})",
         "WinGet source export did not include 'Arg'."},
        {"a source of another type", std::string(kWinget) + "\n" + R"({"Name":"s","Type":"Microsoft.Other","Arg":"a"})",
         "Unsupported WinGet source type 'Microsoft.Other'."},
    };
    for (const auto& c : cases) {
        try {
            SystemWingetSourceStore::ParseExport(c.text);
            // Records the failure and lets the loop go on, so one run reports every row that
            // parsed without an error. An exception of another type is not caught here and ends
            // the test.
            ADD_FAILURE() << c.label << ": no error";
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(error.what(), c.message) << c.label;
        }
    }
}

TEST(SystemWingetExportParser, TellsASecureSettingsStub) {
    struct Case {
        Text text;
        bool stub;
    };
    // The mark is "SHA256:" in any case at the start of the text, after white space. Nothing has
    // to follow the colon, but the colon itself is required. "  SHA25" is shorter than the mark,
    // so the comparison has to respect the end of the text, and "x SHA256:abc" shows that the mark
    // does not count further inside.
    const Case cases[] = {
        {"SHA256:0123456789abcdef", true},
        {"  \r\n sha256:ABCDEF\n", true},
        {"ShA256:", true},
        {"SHA-256:abc", false},
        {"SHA256;abc", false},
        {"SHA256", false},
        {"  SHA25", false},
        {"", false},
        {"   ", false},
        {std::nullopt, false},
        {"Sources:\n  - Name: winget\n", false},
        {"x SHA256:abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemWingetSourceStore::IsSecureSettingsStub(c.text), c.stub) << c.text.value_or("<none>");
    }
}

TEST(SystemWingetExportParser, TakesAPackageFullNameApart) {
    struct Case {
        const char* fullName;
        std::optional<PackageFullName> expected;
    };
    // The last four underscores separate the parts, so the name may hold underscores itself:
    // "My_Package _ 2.0 _x86_ _pub " gives the name "My_Package ". The other parts are trimmed,
    // but the name keeps its trailing space. The family is the name and publisher joined by "_",
    // with the resource part between them when there is one. The final flag is false when the
    // name, version or publisher is missing. With only three underscores, as in
    // "Name_1.0_x64_pub", there is no result at all.
    const Case cases[] = {
        {"Microsoft.DesktopAppInstaller_1.23.1911.0_x64__8wekyb3d8bbwe",
         PackageFullName{"Microsoft.DesktopAppInstaller", "1.23.1911.0", "x64", "", "8wekyb3d8bbwe",
                         "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe", true}},
        {"Microsoft.DesktopAppInstaller_1.0_neutral_split.scale-100_8wekyb3d8bbwe",
         PackageFullName{"Microsoft.DesktopAppInstaller", "1.0", "neutral", "split.scale-100", "8wekyb3d8bbwe",
                         "Microsoft.DesktopAppInstaller_split.scale-100_8wekyb3d8bbwe", true}},
        {"My_Package _ 2.0 _x86_ _pub ",
         PackageFullName{"My_Package ", "2.0", "x86", "", "pub", "My_Package _pub", true}},
        {"_1.0_x64__pub", PackageFullName{"", "1.0", "x64", "", "pub", "_pub", false}},
        {"Name_ _x64__pub", PackageFullName{"Name", "", "x64", "", "pub", "Name_pub", false}},
        {"Name_1.0_x64__", PackageFullName{"Name", "1.0", "x64", "", "", "Name_", false}},
        {"Name_1.0_x64_pub", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemWingetSourceStore::ParsePackageFullName(c.fullName), c.expected) << c.fullName;
    }
}

} // namespace
