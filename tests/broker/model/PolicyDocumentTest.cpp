/*
 * Checks policy JSON at three levels: the format version text, the binding of JSON to model
 * objects, and the serializer, which adds semantic checks and a canonical text. Input is made by
 * putting fragments into one valid document, so a case shows little more than what it changes.
 * RefusalOf turns a thrown PolicyJsonError into a value, and the tests compare its message or path
 * with literal text. The binding tests call ReadExact directly because some of their input binds
 * but would fail the semantic checks that PolicySerializer::ReadDocument applies. The tests share
 * no mutable state and can run in any order.
 */
#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::PolicyDocument;
using Model::PolicyFormatVersion;
using Model::PolicyJsonError;
using Model::PolicySerializer;

namespace {

// Holds its own copies of the message and path, because the exception they come from is destroyed
// when the catch block ends.
struct Refusal {
    std::string Message;
    std::string Path;
};

// Gives std::nullopt when the call returns normally, which lets accepted and refused cases go
// through one loop. Only PolicyJsonError is turned into a value; an exception of another type
// passes through and fails the test.
template <class F> std::optional<Refusal> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return Refusal{error.what(), error.Path()};
    }
    return std::nullopt;
}

// Changes the first occurrence only: Replace("aXbX", "X", "-") gives "a-bX". The marker must occur
// in the text, since find otherwise returns npos and std::string::replace throws
// std::out_of_range. The text is taken by value, so the caller's string stays as it was.
std::string Replace(std::string text, std::string_view marker, std::string_view with) {
    text.replace(text.find(marker), marker.size(), with);
    return text;
}

// The count is of repetitions, not bytes: 64 repeats of a four-byte emoji make 256 bytes. Zero
// repeats give an empty string.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A valid published document around one rule list.
std::string DocumentWith(std::string_view rules, std::string_view metadata = R"("Revision":1)") {
    // META is filled in before RULES is looked for, so the metadata text must not itself contain
    // RULES. The search is case-sensitive, so the member name "Rules" is not taken for the marker.
    // The metadata is a run of members without a leading or trailing comma; the template has both.
    return Replace(Replace(R"({"PolicyFormatVersion":"1.0.0","Metadata":{"Id":"p","Publisher":"IT",META,)"
                           R"("PublishedAt":"2025-03-01T12:00:00+00:00"},"Enforcement":{"DefaultDecision":"Deny"},)"
                           R"("Rules":RULES})",
                           "META", metadata),
                   "RULES", rules);
}

// The rest follows the match value directly, so when it is not empty it must begin with a comma,
// as in ",\"Enabled\":null". Decision comes before both arguments, so Replace on "Allow" changes
// the decision even when the constraints hold names such as AllowUpgrade.
std::string RuleWith(std::string_view match, std::string_view rest = "") {
    return "{\"Id\":\"r\",\"Priority\":1,\"Decision\":\"Allow\",\"Match\":" + std::string(match) + std::string(rest) +
           "}";
}

} // namespace

// The expected messages fix the order of the checks: length, then form, then major version.
// "2.x.0" is refused for its form although its major version is unsupported too, and 129 digits
// without a dot are refused for length although they are not three components either.
TEST(PolicyFormatVersion, ParseKeepsCanonicalTextsAndRefusesTheRestInOrder) {
    const std::string three = "PolicyFormatVersion must contain three canonical unsigned 64-bit integer components.";
    const std::string tooLong = "PolicyFormatVersion must contain at most 128 characters.";
    const auto unsupported = [](std::string_view major) {
        return "Policy format major version " + std::string(major) + " is unsupported; supported major version is 1.";
    };
    struct Case {
        std::string Text;
        std::string Message; // empty: accepted
    };
    // The largest component is 18446744073709551615, which is 2^64 - 1; one more gets the same
    // message as a malformed component. "0.0.0" is canonical, so it passes the form check and is
    // refused only for its major version.
    const std::vector<Case> cases = {
        {"1.0.0", ""},
        {"1.7.3", ""},
        {"1.0.18446744073709551615", ""},
        {"1.0", three},
        {"1.0.0.0", three},
        {"1..0", three},
        {"01.0.0", three},
        {"1.00.0", three},
        {"+1.0.0", three},
        {"1.-0.0", three},
        {" 1.0.0", three},
        {"1.0.0 ", three},
        {"1.18446744073709551616.0", three},
        {"2.x.0", three},
        {"0.0.0", unsupported("0")},
        {"2.0.0", unsupported("2")},
        {std::string(129, '1'), tooLong},
        {std::string(128, '1'), three},
        // The limit counts UTF-16 code units: U+00E9 is one (two bytes of UTF-8), an emoji two (four bytes).
        {std::string(127, '1') + "\u00e9", three},
        {std::string(128, '1') + "\u00e9", tooLong},
        {Repeat("\U0001F600", 64), three},
        {Repeat("\U0001F600", 64) + "1", tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            // The text kept by the parsed version must equal the input, so a Parse that normalised
            // its input would fail here.
            EXPECT_EQ(PolicyFormatVersion::Parse(c.Text).Text(), c.Text);
            // Reached only when nothing was thrown. A case that expects a refusal then fails,
            // because its message is not empty.
            EXPECT_EQ(c.Message, "");
        } catch (const Lumapak::Core::InvalidDataError& error) {
            // An accepted case that throws ends up here and fails, since the real message is
            // compared with an empty one.
            EXPECT_EQ(error.what(), c.Message);
        }
    }
    // Ties the default-constructed version to "1.0.0", the text a new document is written with.
    EXPECT_EQ(PolicyFormatVersion::Parse("1.0.0"), PolicyFormatVersion());
}

// The path leads to the offending value. A missing member has no value to point at, so the object
// that lacks it is named instead: "$" for Rules and "$.Rules[0]" for Priority.
TEST(PolicyBindings, ReadingRefusesWrongFormsWithMessageAndPath) {
    const auto& context = Model::PolicySerializerContext;
    // Only binds the text and drops the result, so the refusals come from reading and not from the
    // semantic checks.
    const auto read = [&](const std::string& text) {
        return RefusalOf([&] { Model::ReadExact<PolicyDocument>(text, context); });
    };
    struct Case {
        std::string Name;
        std::string Text;
        std::string Message;
        std::string Path;
    };
    // An empty match is enough here, because binding accepts it: the case with a string flag gets
    // past this match and is refused at the constraints that follow.
    const std::string validRule = RuleWith("{}");
    // A null is reported according to the kind of the member. Lists and flags say that they are
    // never null, while an enumeration says that it expected a string, also inside a list such as
    // Scopes[1]. A name in the wrong case is reported as unknown, not as the absence of the right
    // one, so unknown names win over missing members. Revision 4294967296 is 2^32, one more than
    // an unsigned 32-bit integer holds.
    const std::vector<Case> cases = {
        {"version as a number", Replace(DocumentWith("[]"), "\"1.0.0\"", "1"), "PolicyFormatVersion must be a string.",
         "$.PolicyFormatVersion"},
        {"unsupported major", Replace(DocumentWith("[]"), "1.0.0", "2.0.0"),
         "Policy format major version 2 is unsupported; supported major version is 1.", "$.PolicyFormatVersion"},
        {"rules missing", Replace(DocumentWith("[]"), ",\"Rules\":[]", ""),
         "The JSON object at $ lacks required members of PolicyDocument: Rules.", "$"},
        {"rules null", DocumentWith("null"),
         "The JSON value at $.Rules must not be null: PolicyDocument.Rules is never null.", "$.Rules"},
        {"unknown lower-case name", Replace(DocumentWith("[]"), "\"Rules\"", "\"rules\""),
         "The JSON member at $.rules is not a member of PolicyDocument.", "$.rules"},
        {"revision as a string", DocumentWith("[]", R"("Revision":"3")"),
         "The JSON value at $.Metadata.Revision must be an unsigned 32-bit integer.", "$.Metadata.Revision"},
        {"revision too large", DocumentWith("[]", R"("Revision":4294967296)"),
         "The JSON value at $.Metadata.Revision must be an unsigned 32-bit integer.", "$.Metadata.Revision"},
        {"revision negative", DocumentWith("[]", R"("Revision":-1)"),
         "The JSON value at $.Metadata.Revision must be an unsigned 32-bit integer.", "$.Metadata.Revision"},
        {"revision with a fraction", DocumentWith("[]", R"("Revision":1.5)"),
         "The JSON value at $.Metadata.Revision must be an unsigned 32-bit integer.", "$.Metadata.Revision"},
        {"timestamp without offset", Replace(DocumentWith("[]"), "2025-03-01T12:00:00+00:00", "2025-03-01T12:00:00"),
         "The JSON value at $.Metadata.PublishedAt must be an ISO 8601 date and time with an offset.",
         "$.Metadata.PublishedAt"},
        {"timestamp as a date", Replace(DocumentWith("[]"), "2025-03-01T12:00:00+00:00", "2025-03-01"),
         "The JSON value at $.Metadata.PublishedAt must be an ISO 8601 date and time with an offset.",
         "$.Metadata.PublishedAt"},
        {"enabled null", DocumentWith("[" + RuleWith("{}", ",\"Enabled\":null") + "]"),
         "The JSON value at $.Rules[0].Enabled must not be null: PolicyRule.Enabled is never null.",
         "$.Rules[0].Enabled"},
        {"decision in lower case", DocumentWith("[" + Replace(validRule, "\"Allow\"", "\"allow\"") + "]"),
         "'allow' is not a canonical Decision value.", "$.Rules[0].Decision"},
        {"decision as a number", DocumentWith("[" + Replace(validRule, "\"Allow\"", "0") + "]"),
         "Expected a string value for Decision.", "$.Rules[0].Decision"},
        {"decision null", DocumentWith("[" + Replace(validRule, "\"Allow\"", "null") + "]"),
         "Expected a string value for Decision.", "$.Rules[0].Decision"},
        {"priority missing", DocumentWith(R"([{"Id":"r","Decision":"Allow","Match":{}}])"),
         "The JSON object at $.Rules[0] lacks required members of PolicyRule: Priority.", "$.Rules[0]"},
        {"id in lower case", DocumentWith(R"([{"id":"r","Priority":1,"Decision":"Allow","Match":{}}])"),
         "The JSON member at $.Rules[0].id is not a member of PolicyRule.", "$.Rules[0].id"},
        {"null in a list of scopes", DocumentWith("[" + RuleWith(R"({"Scopes":["User",null]})") + "]"),
         "Expected a string value for Scope.", "$.Rules[0].Match.Scopes[1]"},
        {"operations null", DocumentWith("[" + RuleWith(R"({"Operations":null})") + "]"),
         "The JSON value at $.Rules[0].Match.Operations must not be null: PolicyMatch.Operations is never null.",
         "$.Rules[0].Match.Operations"},
        {"include-prerelease null",
         DocumentWith("[" + RuleWith(R"({"Version":{"Range":{"IncludePrerelease":null}}})") + "]"),
         "The JSON value at $.Rules[0].Match.Version.Range.IncludePrerelease must not be null: "
         "VersionRange.IncludePrerelease is never null.",
         "$.Rules[0].Match.Version.Range.IncludePrerelease"},
        {"flag as a string", DocumentWith("[" + RuleWith("{}", R"(,"Constraints":{"AllowInteractive":"true"})") + "]"),
         "The JSON value at $.Rules[0].Constraints.AllowInteractive must be a boolean.",
         "$.Rules[0].Constraints.AllowInteractive"},
        {"repeated name", Replace(DocumentWith("[]"), "\"Id\":\"p\"", "\"Id\":\"p\",\"Id\":\"q\""),
         "Duplicate JSON property name 'Id' is not allowed; property names are compared using ordinal, "
         "case-sensitive equality.",
         "$.Metadata.Id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto refusal = read(c.Text);
        // Guards the dereferences below. A failure here leaves the whole test, so the cases after
        // it are not run.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->Message, c.Message);
        EXPECT_EQ(refusal->Path, c.Path);
    }
}

// One document brings together members left out, members given as null and members given a value,
// because the model has to keep these apart where a later check depends on the difference.
TEST(PolicyBindings, ReadingAppliesPresetsNullRulesAndGivenMarks) {
    // This text can be bound but not read with ReadDocument: it has a null rule, a null source
    // name and a revision above 2147483647, which the semantic checks refuse.
    const auto document = Model::ReadExact<PolicyDocument>(
        DocumentWith("[" +
                         RuleWith(R"({"Interactive":null,"SourceNames":["a",null],)"
                                  R"("PackageIdentifiers":{"Exact":null},"Version":{"Range":{"MinVersion":"1.0.0"}}})",
                                  R"(,"Constraints":{"AllowUpgrade":false},"Reason":null)") +
                         ",null]",
                     R"("Revision":4294967295,"Description":null,"ValidFrom":"2025-01-01T10:00:00.5+02:00")"),
        Model::PolicySerializerContext);
    // 4294967295 is 2^32 - 1, the top of the unsigned range. The lower limit of 2147483647 belongs
    // to the semantic checks and plays no part in binding.
    EXPECT_EQ(document.Metadata.Revision, 4294967295U);
    EXPECT_FALSE(document.Metadata.Description.has_value());
    ASSERT_TRUE(document.Metadata.ValidFrom.has_value());
    // The offset +02:00 is kept as 120 minutes instead of being converted to UTC. The canonical
    // text relies on this, since it writes the offset back.
    EXPECT_EQ(document.Metadata.ValidFrom->Offset(), std::chrono::minutes(120));
    ASSERT_EQ(document.Rules.size(), 2U);
    // A null rule becomes an empty optional at its own index. It is not skipped, so a later
    // refusal can name $.Rules[1].
    EXPECT_FALSE(document.Rules[1].has_value());
    const auto& rule = *document.Rules[0];
    EXPECT_TRUE(rule.Enabled);
    EXPECT_FALSE(rule.Reason.has_value());
    EXPECT_FALSE(rule.Match.Interactive.has_value());
    EXPECT_EQ(rule.Match.SourceNames, (Model::TextList{"a", std::nullopt}));
    ASSERT_TRUE(rule.Match.PackageIdentifiers.has_value());
    // Exact was written as null and counts as given without a value, while Patterns was left out
    // and does not count as given. The semantic checks need the difference: a null mode and an
    // object with no mode have separate messages.
    EXPECT_TRUE(rule.Match.PackageIdentifiers->Exact.Given());
    EXPECT_FALSE(rule.Match.PackageIdentifiers->Exact.Value().has_value());
    EXPECT_FALSE(rule.Match.PackageIdentifiers->Patterns.Given());
    ASSERT_TRUE(rule.Match.Version.has_value());
    EXPECT_TRUE(rule.Match.Version->Range.Given());
    EXPECT_FALSE(rule.Match.Version->Exact.Given());
    // The range names only MinVersion, so IncludePrerelease takes its preset, false, and
    // MaxVersion stays empty.
    EXPECT_FALSE(rule.Match.Version->Range.Value()->IncludePrerelease);
    EXPECT_FALSE(rule.Match.Version->Range.Value()->MaxVersion.has_value());
    ASSERT_TRUE(rule.Constraints.has_value());
    // The constraints object sets this one flag. The members it leaves out keep their presets,
    // true for AllowInteractive and an empty list for DeniedCustomParameters.
    EXPECT_FALSE(rule.Constraints->AllowUpgrade);
    EXPECT_TRUE(rule.Constraints->AllowInteractive);
    EXPECT_TRUE(rule.Constraints->DeniedCustomParameters.empty());
}

// WriteExact does not apply the semantic checks: it writes Revision 0, which ReadDocument refuses.
// Optional members without a value, such as Description and ValidFrom, are left out, while the
// others appear with their defaults. The text is indented by two spaces, uses CRLF and has no line
// break at the end.
TEST(PolicyBindings, ANewDocumentIsWrittenWithEveryValueMemberAndNoAbsentOne) {
    // The writer escapes "+" as every text of this system's JSON writer does.
    EXPECT_EQ(Model::WriteExact(PolicyDocument{}, Model::PolicySerializerContext),
              "{\r\n"
              "  \"PolicyFormatVersion\": \"1.0.0\",\r\n"
              "  \"Metadata\": {\r\n"
              "    \"Id\": \"\",\r\n"
              "    \"Publisher\": \"\",\r\n"
              "    \"Revision\": 0,\r\n"
              "    \"PublishedAt\": \"0001-01-01T00:00:00\\u002B00:00\"\r\n"
              "  },\r\n"
              "  \"Enforcement\": {\r\n"
              "    \"DefaultDecision\": \"Allow\"\r\n"
              "  },\r\n"
              "  \"Rules\": []\r\n"
              "}");
    // Under the model's own context empty lists stay; the canonical text leaves the match's out.
    Model::PolicyRule rule;
    // A new rule has no constraints and would be written without that member. Setting a default
    // object brings its flags and lists into the expected text.
    rule.Constraints = Model::PolicyConstraints{};
    // The second element must come out as null in its place and not be dropped.
    rule.Match.SourceNames = {"a", std::nullopt};
    // A default context writes on a single line without indentation, unlike
    // PolicySerializerContext.
    EXPECT_EQ(Model::WriteExact(rule, Model::ExactJsonContext{}),
              R"({"Id":"","Enabled":true,"Priority":0,"Decision":"Allow","Match":{"Operations":[],"Managers":[],)"
              R"("SourceNames":["a",null],"Scopes":[],"Architectures":[],"ExecutionElevation":[]},)"
              R"("Constraints":{"AllowInteractive":true,"AllowSkipHashCheck":true,"AllowPreRelease":true,)"
              R"("AllowCustomInstallLocation":true,"AllowedInstallLocationPatterns":[],"AllowCustomParameters":true,)"
              R"("AllowedCustomParameters":[],"AllowedCustomParameterPatterns":[],"DeniedCustomParameters":[],)"
              R"("AllowPrePostCommands":true,"AllowKillBeforeOperation":true,"AllowUninstallPrevious":true,)"
              R"("AllowUpgrade":true}})");
    // Looking for the quoted name is enough, because a rule with default constraints has no other
    // member of that name.
    EXPECT_EQ(Model::WriteExact(rule, Model::ExactJsonContext{.OmitEmptyMarkedLists = true}).find("\"Scopes\""),
              std::string::npos);
}

// "Z" is written as "+00:00". Trailing zeros of the fraction are dropped, so .1234500 becomes
// .12345, and a fraction of only zeros goes away together with its point.
TEST(PolicyBindings, TimestampsAreWrittenWithTheirOffsetAndTrimmedFraction) {
    struct Case {
        std::string Read;
        std::string Written;
    };
    const std::vector<Case> cases = {
        {"2025-03-01T12:00:00Z", "2025-03-01T12:00:00+00:00"},
        {"2025-03-01T12:00:00.1234500+00:00", "2025-03-01T12:00:00.12345+00:00"},
        {"2025-03-01T12:00:00.0-05:30", "2025-03-01T12:00:00-05:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Read);
        const auto value = Model::ReadExactValue<Model::Timestamp>(Model::ExactJsonValue::String(c.Read), {});
        EXPECT_EQ(Model::WriteExactValue(value, {}).Text, c.Written);
    }
}

// ReadDocument first binds the text and then applies the semantic checks, so the refused cases
// here are well-formed JSON of the right types that break a rule about content. Cases with an
// empty message mark where a rule ends, such as the 256 characters that a pattern may have.
TEST(PolicySerializer, SemanticChecksRefuseWithTheirMessageAndPath) {
    struct Case {
        std::string Name;
        std::string Rules;
        // An empty text stands for "Revision":1, filled in by the loop below.
        std::string Metadata;
        std::string Message; // empty: valid
    };
    // Letters and digits are sampled by A, z, 0 and 9. No character here needs escaping in JSON,
    // so the string can be put between quotes as it is.
    const std::string identifierCharacters = "Az09.-_+@/:[],#$%{}";
    const std::string farPlane = "\xF0\x9F\x98\x80"; // one scalar value, two UTF-16 units
    std::string farPlanePattern;
    // Makes 256 scalar values, which are 512 UTF-16 units and 1024 bytes. That this pattern is
    // accepted shows that the limit of 256 counts scalar values, unlike the limit on the format
    // version, which counts UTF-16 units.
    for (int i = 0; i < 256; ++i) {
        farPlanePattern += farPlane;
    }
    // Puts one rule into an array, which is why the expected paths of these cases begin with
    // $.Rules[0].
    const auto rules = [](std::string_view match, std::string_view rest = "") {
        return "[" + RuleWith(match, rest) + "]";
    };
    // Seventeen names, one more than a match may list. Putting "Winget" in place of "Vcpkg" keeps
    // the count at seventeen and adds a repetition; the message then names the duplicate, so that
    // check comes before the one on length.
    const std::string allManagers = R"("Winget","PowerShell","PowerShell7","Apt","Bun","Cargo","Chocolatey","Dnf",)"
                                    R"("Dotnet","Flatpak","Homebrew","Npm","Pacman","Pip","Scoop","Snap","Vcpkg")";
    // Duplicates are also looked for before nulls: two null names are reported as a repetition,
    // one as a null. Range bounds are checked singly, so a minimum of 3.0.0 with a maximum of
    // 2.0.0 is accepted. The long bound has 6 + 123 = 129 characters and otherwise fits the
    // grammar, so its length is what refuses it. Constraints on a Deny rule are refused for being
    // present, even when empty. The window from 10:00+02:00 to 08:00+00:00 starts and ends at one
    // instant, which shows that instants are compared and not the written times.
    const std::vector<Case> cases = {
        {"false flag is a criterion", rules(R"({"Interactive":false})"), "", ""},
        {"empty rule list", "[]", "", ""},
        {"empty match", rules("{}"), "",
         "The JSON object at $.Rules[0].Match must contain at least one effective criterion."},
        {"seventeen managers", rules("{\"Managers\":[" + allManagers + "]}"), "",
         "The JSON array at $.Rules[0].Match.Managers must contain at most 16 values."},
        {"seventeen managers with a repetition",
         rules("{\"Managers\":[" + Replace(allManagers, "\"Vcpkg\"", "\"Winget\"") + "]}"), "",
         "The JSON array at $.Rules[0].Match.Managers must not contain duplicate values."},
        {"names differing in case", rules(R"({"Managers":["Winget"],"SourceNames":["a","A"]})"), "", ""},
        {"two null names", rules(R"({"Managers":["Winget"],"SourceNames":[null,null]})"), "",
         "The JSON array at $.Rules[0].Match.SourceNames must not contain duplicate values."},
        {"one null name", rules(R"({"Managers":["Winget"],"SourceNames":[null]})"), "",
         "The JSON value at $.Rules[0].Match.SourceNames[0] must not be null."},
        {"source with two managers", rules(R"({"Managers":["Winget","Pip"],"SourceNames":["a"]})"), "",
         "The JSON array at $.Rules[0].Match.SourceNames requires exactly one value at $.Rules[0].Match.Managers."},
        {"source without manager", rules(R"({"SourceNames":["a"]})"), "",
         "The JSON array at $.Rules[0].Match.SourceNames requires exactly one value at $.Rules[0].Match.Managers."},
        {"every identifier character", rules("{\"PackageIdentifiers\":{\"Exact\":[\"" + identifierCharacters + "\"]}}"),
         "", ""},
        {"identifier with a blank", rules(R"({"PackageIdentifiers":{"Exact":["a","b c"]}})"), "",
         "The JSON string at $.Rules[0].Match.PackageIdentifiers.Exact[1] is not a valid exact package identifier."},
        {"identifier with an accent", rules("{\"PackageIdentifiers\":{\"Exact\":[\"caf\xC3\xA9\"]}}"), "",
         "The JSON string at $.Rules[0].Match.PackageIdentifiers.Exact[0] is not a valid exact package identifier."},
        {"identifier outside the plane", rules("{\"PackageIdentifiers\":{\"Exact\":[\"" + farPlane + "\"]}}"), "",
         "The JSON string at $.Rules[0].Match.PackageIdentifiers.Exact[0] is not a valid exact package identifier."},
        {"identifier of 257", rules("{\"PackageIdentifiers\":{\"Exact\":[\"" + std::string(257, 'a') + "\"]}}"), "",
         "The JSON string at $.Rules[0].Match.PackageIdentifiers.Exact[0] must contain between 1 and 256 Unicode "
         "scalar values; found 257."},
        {"pattern of 256 far-plane characters",
         rules("{\"PackageIdentifiers\":{\"Patterns\":[\"" + farPlanePattern + "\"]}}"), "", ""},
        {"no identifiers", rules(R"({"PackageIdentifiers":{"Exact":[]}})"), "",
         "The JSON array at $.Rules[0].Match.PackageIdentifiers.Exact must contain between 1 and 1024 values."},
        {"repeated pattern", rules(R"({"PackageIdentifiers":{"Patterns":["a*","a*"]}})"), "",
         "The JSON array at $.Rules[0].Match.PackageIdentifiers.Patterns must not contain duplicate values."},
        {"identifier mode null", rules(R"({"PackageIdentifiers":{"Exact":null}})"), "",
         "The selected package identifier mode at $.Rules[0].Match.PackageIdentifiers must not be null."},
        {"identifier modes neither", rules(R"({"PackageIdentifiers":{}})"), "",
         "The JSON object at $.Rules[0].Match.PackageIdentifiers must contain exactly one of Exact or Patterns."},
        {"identifier modes both", rules(R"({"PackageIdentifiers":{"Exact":["a"],"Patterns":["b"]}})"), "",
         "The JSON object at $.Rules[0].Match.PackageIdentifiers must contain exactly one of Exact or Patterns."},
        {"exact version of letters", rules(R"({"Version":{"Exact":["not-a-version"]}})"), "", ""},
        {"version modes both", rules(R"({"Version":{"Exact":["1"],"Range":{"MinVersion":"1.0.0"}}})"), "",
         "The JSON object at $.Rules[0].Match.Version must contain exactly one of Exact or Range."},
        {"version mode null", rules(R"({"Version":{"Range":null}})"), "",
         "The selected version mode at $.Rules[0].Match.Version must not be null."},
        {"only a maximum", rules(R"({"Version":{"Range":{"MaxVersion":"2.0.0"}}})"), "", ""},
        {"minimum above maximum", rules(R"({"Version":{"Range":{"MinVersion":"3.0.0","MaxVersion":"2.0.0"}}})"), "",
         ""},
        {"range without bounds", rules(R"({"Version":{"Range":{}}})"), "",
         "The JSON object at $.Rules[0].Match.Version.Range must specify MinVersion or MaxVersion."},
        {"two-part minimum", rules(R"({"Version":{"Range":{"MinVersion":"1.0"}}})"), "",
         "The JSON string at $.Rules[0].Match.Version.Range.MinVersion must be a canonical semantic version."},
        {"overflowing maximum", rules(R"({"Version":{"Range":{"MaxVersion":"18446744073709551616.0.0"}}})"), "",
         "The JSON string at $.Rules[0].Match.Version.Range.MaxVersion must be a canonical semantic version."},
        {"129-character bound",
         rules("{\"Version\":{\"Range\":{\"MinVersion\":\"1.0.0-" + std::string(123, 'a') + "\"}}}"), "",
         "The JSON string at $.Rules[0].Match.Version.Range.MinVersion must be a canonical semantic version."},
        {"deny with empty constraints",
         Replace(rules(R"({"Interactive":true})", R"(,"Constraints":{})"), "Allow", "Deny"), "",
         "The JSON value at $.Rules[0].Constraints is valid only when $.Rules[0].Decision is Allow."},
        {"deny without constraints", Replace(rules(R"({"Interactive":true})"), "Allow", "Deny"), "", ""},
        {"empty custom parameter",
         rules(R"({"Interactive":true})", R"(,"Constraints":{"AllowedCustomParameters":[""]})"), "",
         "The JSON string at $.Rules[0].Constraints.AllowedCustomParameters[0] must contain between 1 and 512 "
         "Unicode scalar values; found 0."},
        {"null before an invalid rule", "[" + RuleWith(R"({"Interactive":true})") + ",null," + RuleWith("{}") + "]", "",
         "The JSON value at $.Rules[1] must not be null."},
        {"revision 0", "[]", R"("Revision":0)", "Policy revision must be between 1 and 2147483647."},
        {"revision above the signed range", "[]", R"("Revision":2147483648)",
         "Policy revision must be between 1 and 2147483647."},
        {"revision at the signed maximum", "[]", R"("Revision":2147483647)", ""},
        {"window of one instant", "[]",
         R"("Revision":1,"ValidFrom":"2025-01-01T10:00:00+02:00","ValidUntil":"2025-01-01T08:00:00+00:00")",
         "The JSON value at $.Metadata.ValidUntil must be strictly later than $.Metadata.ValidFrom."},
        {"window with one end", "[]", R"("Revision":1,"ValidUntil":"2025-01-01T08:00:00+00:00")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The metadata of a case replaces the default text completely, so the window cases carry a
        // Revision of their own.
        const std::string text = DocumentWith(c.Rules, c.Metadata.empty() ? R"("Revision":1)" : c.Metadata);
        const auto refusal = RefusalOf([&] { PolicySerializer::ReadDocument(text); });
        // A document that was accepted counts as an empty message, the mark of a valid case. Only
        // the message is compared here, not the path.
        EXPECT_EQ(refusal ? refusal->Message : "", c.Message);
    }
}

// The metadata is validated on its own and is therefore the root of the path: "$.ValidUntil", not
// "$.Metadata.ValidUntil" as in a whole document.
TEST(PolicySerializer, TheWindowRefusalCarriesThePathOfValidUntil) {
    Model::PolicyDraftMetadata metadata;
    metadata.ValidFrom = Model::Timestamp::ParseIso("2025-01-01T10:00:00+00:00");
    // Equal ends are the closest refused case, because the end must be strictly later than the
    // start.
    metadata.ValidUntil = metadata.ValidFrom;
    const auto refusal = RefusalOf([&] { PolicySerializer::Validate(metadata); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Path, "$.ValidUntil");
}

TEST(PolicySerializer, CanonicalTextIsTheSameForTheSameContentInAnyMemberOrder) {
    // The empty Scopes list is left out of the canonical text, while Enabled, which is not given
    // here, is written with its preset.
    const std::string a = DocumentWith(
        R"([{"Id":"r","Priority":2,"Decision":"Allow","Match":{"Scopes":[],"Managers":["Winget"],"PackageIdentifiers":{"Exact":["A.B"]}}}])");
    // The same policy with its members in another order and without the empty list. The time
    // 14:00+02:00 is the same instant as the 12:00+00:00 of the first text.
    const std::string b =
        R"({"Rules":[{"Match":{"PackageIdentifiers":{"Exact":["A.B"]},"Managers":["Winget"]},"Decision":"Allow","Priority":2,"Id":"r"}],)"
        R"("Enforcement":{"DefaultDecision":"Deny"},"PolicyFormatVersion":"1.0.0",)"
        R"("Metadata":{"PublishedAt":"2025-03-01T14:00:00+02:00","Revision":1,"Publisher":"IT","Id":"p"}})";
    const std::string canonical = PolicySerializer::Serialize(PolicySerializer::ReadDocument(a));
    EXPECT_EQ(canonical, "{\r\n"
                         "  \"PolicyFormatVersion\": \"1.0.0\",\r\n"
                         "  \"Metadata\": {\r\n"
                         "    \"Id\": \"p\",\r\n"
                         "    \"Publisher\": \"IT\",\r\n"
                         "    \"Revision\": 1,\r\n"
                         "    \"PublishedAt\": \"2025-03-01T12:00:00\\u002B00:00\"\r\n"
                         "  },\r\n"
                         "  \"Enforcement\": {\r\n"
                         "    \"DefaultDecision\": \"Deny\"\r\n"
                         "  },\r\n"
                         "  \"Rules\": [\r\n"
                         "    {\r\n"
                         "      \"Id\": \"r\",\r\n"
                         "      \"Enabled\": true,\r\n"
                         "      \"Priority\": 2,\r\n"
                         "      \"Decision\": \"Allow\",\r\n"
                         "      \"Match\": {\r\n"
                         "        \"Managers\": [\r\n"
                         "          \"Winget\"\r\n"
                         "        ],\r\n"
                         "        \"PackageIdentifiers\": {\r\n"
                         "          \"Exact\": [\r\n"
                         "            \"A.B\"\r\n"
                         "          ]\r\n"
                         "        }\r\n"
                         "      }\r\n"
                         "    }\r\n"
                         "  ]\r\n"
                         "}");
    // The same instant at another offset is a different text: the canonical form keeps the offset.
    EXPECT_NE(PolicySerializer::Serialize(PolicySerializer::ReadDocument(b)), canonical);
    // With the offset brought to UTC nothing is left but member order and the empty list, and the
    // two texts must agree byte for byte. "Z" is written as +00:00, so it does not need the other
    // spelling.
    EXPECT_EQ(PolicySerializer::Serialize(PolicySerializer::ReadDocument(Replace(b, "14:00:00+02:00", "12:00:00Z"))),
              canonical);
    EXPECT_EQ(PolicySerializer::Serialize(PolicySerializer::ReadDocument(canonical)), canonical);
}

TEST(PolicySerializer, SerializeRefusesAnInvalidDocumentAndWritesNothing) {
    PolicyDocument document;
    // The default of 0 lies outside the range of 1 to 2147483647 that the semantic checks accept,
    // so it is replaced to let the refusal come from the match.
    document.Metadata.Revision = 1;
    // A default rule has an empty match, which holds no effective criterion.
    document.Rules.emplace_back(Model::PolicyRule{});
    const auto refusal = RefusalOf([&] { PolicySerializer::Serialize(document); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Message, "The JSON object at $.Rules[0].Match must contain at least one effective criterion.");
}

// Covers three duties of ToDraft: it carries over the content, leaves out what belongs to a
// published revision, and refuses a document that breaks the semantic rules.
TEST(PolicyDocument, ToDraftCopiesDeeplyAndDropsRevisionAndPublication) {
    auto document = PolicySerializer::ReadDocument(
        DocumentWith("[" + RuleWith(R"({"Managers":["Pip"],"Version":{"Range":{"MinVersion":"1.0.0"}}})") + "]",
                     R"("Revision":7,"ValidFrom":"2025-01-01T00:00:00+00:00","ValidUntil":"2026-01-01T00:00:00+00:00",)"
                     R"("Description":"d","SupportUrl":"https://example.invalid/help")"));
    auto draft = document.ToDraft();
    EXPECT_EQ(draft.Metadata.Description, "d");
    EXPECT_EQ(draft.Metadata.SupportUrl, "https://example.invalid/help");
    EXPECT_EQ(draft.Metadata.ValidFrom, document.Metadata.ValidFrom);
    EXPECT_EQ(draft.Metadata.ValidUntil, document.Metadata.ValidUntil);
    // The two left-out members are looked for in the written text, so this also covers what
    // Serialize makes of a draft.
    const std::string text = PolicySerializer::Serialize(draft);
    EXPECT_EQ(text.find("Revision"), std::string::npos);
    EXPECT_EQ(text.find("PublishedAt"), std::string::npos);
    // A written draft must be readable as a draft and give the same text again.
    EXPECT_EQ(PolicySerializer::Serialize(PolicySerializer::ReadDraft(text)), text);
    // Changes the draft only. If the copy shared its rules with the document, the size checked
    // next would be 2.
    draft.Rules[0]->Match.Managers.push_back(Model::ManagerName::Npm);
    EXPECT_EQ(document.Rules[0]->Match.Managers.size(), 1U);

    // Makes a document that was valid when read invalid by clearing its only rule's match. ToDraft
    // must then throw, so it checks the document's present state and not just what was read.
    document.Rules[0]->Match = {};
    const auto refusal = RefusalOf([&] { document.ToDraft(); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Message, "The JSON object at $.Rules[0].Match must contain at least one effective criterion.");
}
