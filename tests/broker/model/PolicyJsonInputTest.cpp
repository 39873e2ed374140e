/*
 * Checks the small text rules that reading a policy depends on: no repeated property name within
 * an object, enumeration values spelled exactly, and versions that follow the semantic version
 * grammar. The duplicate scan runs over raw text, the enumeration converter over parsed JSON
 * values, and the version matcher over plain strings. The matcher is held against a table and also
 * against PCRE2 running the pattern itself. The groups do not depend on each other.
 */
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyEnums.h"
#include "Vestrel/Ilvane/Policy/Model/SemanticVersionPattern.h"

#include "../Pcre2Reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::ExactJsonValue;
using Model::PolicyJsonError;
using Model::PolicyJsonInput;

namespace {

std::string Duplicate(std::string_view name) {
    return "Duplicate JSON property name '" + std::string(name) +
           "' is not allowed; property names are compared using ordinal, case-sensitive equality.";
}

struct Refusal {
    std::string Message;
    std::string Path;
    // Lets an optional refusal be compared in one step, message and path together; two empty
    // optionals are equal, which covers the accepted cases.
    bool operator==(const Refusal&) const = default;
};

// Catches only PolicyJsonError, so the ArgumentError for a negative depth needs a try block of its
// own further down.
template <class F> std::optional<Refusal> RefusalOf(F&& action) {
    try {
        action();
    } catch (const PolicyJsonError& error) {
        return Refusal{error.what(), error.Path()};
    }
    return std::nullopt;
}

struct ScanCase {
    std::string Text;
    std::optional<Refusal> Expected;
};

// The same refusals whether the scan runs over the text or over a tree read with its repeats kept.
std::vector<ScanCase> NameCases() {
    // Names must be unique within one object only, so siblings and nested objects may reuse them.
    // Where both C and the outer A are repeated, C is reported, because its second occurrence
    // comes first in the text.
    return {
        {R"({"A":1,"a":2})", std::nullopt},
        {R"({"A":1,"\u0041":2})", Refusal{Duplicate("A"), "$.A"}},
        {R"({"X":{"A":1},"Y":{"A":2}})", std::nullopt},
        {R"([{"A":1},{"A":2}])", std::nullopt},
        {R"({"A":{"B":1,"B":2}})", Refusal{Duplicate("B"), "$.A.B"}},
        {R"({"A":[{"B":1},{"C":1,"C":2}],"A":0})", Refusal{Duplicate("C"), "$.A[1].C"}},
        {R"("text")", std::nullopt},
        {"12.5", std::nullopt},
        {"null", std::nullopt},
    };
}

} // namespace

TEST(PolicyJsonInput, TextScanRefusesRepeatedNamesPerObject) {
    for (const auto& c : NameCases()) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RefusalOf([&] { PolicyJsonInput::RejectDuplicatePropertyNames(c.Text); }), c.Expected);
    }
}

TEST(PolicyJsonInput, TextScanLooksOnlyAtTheFirstValueAndReportsEmptyAndCutOffInput) {
    // The scan ends with the first complete value, so the repeated B and the garbage after it go
    // unseen. For cut-off input the path tells how far the scan came, $.A.B. A name with a lone
    // surrogate cannot be decoded, so the path stops at the enclosing object.
    const std::vector<ScanCase> cases = {
        {R"({"A":1} {"B":1,"B":2})", std::nullopt},
        {R"("x" garbage)", std::nullopt},
        {"", Refusal{"The JSON input is empty.", ""}},
        {"  \n", Refusal{"The JSON input is empty.", ""}},
        {R"({"A":{"B":)", Refusal{"The JSON input ended before the current value was complete.", "$.A.B"}},
        {R"({"\ud800":1})", Refusal{"A JSON property name contains an invalid Unicode escape sequence.", "$"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RefusalOf([&] { PolicyJsonInput::RejectDuplicatePropertyNames(c.Text); }), c.Expected);
    }
    try {
        PolicyJsonInput::RejectDuplicatePropertyNames("{}", {.MaxDepth = -1});
        // Reached only if the call did not throw.
        FAIL() << "a negative depth was taken";
    } catch (const Lumapak::Core::ArgumentError& error) {
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix "value"; a miss gives npos.
        EXPECT_EQ(std::string(error.what()).rfind("value", 0), 0u) << error.what();
    }
}

TEST(ExactCaseStringEnumConverter, ReadsOnlyTheExactMemberName) {
    using Decision = Model::Decision;
    using Converter = Model::ExactCaseStringEnumConverter<Decision>;
    struct Case {
        std::string Json;
        std::optional<Decision> Expected;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {R"("Allow")", Decision::Allow, ""},
        {R"("Deny")", Decision::Deny, ""},
        {R"("\u0041llow")", Decision::Allow, ""},
        {R"("allow")", std::nullopt, "'allow' is not a canonical Decision value."},
        {R"("0")", std::nullopt, "'0' is not a canonical Decision value."},
        {R"(" Allow")", std::nullopt, "' Allow' is not a canonical Decision value."},
        {R"("Allow, Deny")", std::nullopt, "'Allow, Deny' is not a canonical Decision value."},
        {R"("")", std::nullopt, "'' is not a canonical Decision value."},
        {"0", std::nullopt, "Expected a string value for Decision."},
        {"null", std::nullopt, "Expected a string value for Decision."},
        {"true", std::nullopt, "Expected a string value for Decision."},
        {R"({"Allow":1})", std::nullopt, "Expected a string value for Decision."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        const ExactJsonValue json = Model::ParseExactJson(c.Json);
        if (c.Expected) {
            EXPECT_EQ(Converter::Read(json), *c.Expected);
            continue;
        }
        // The converter does not work out the location itself; the path handed to Read must come
        // back unchanged in the error.
        EXPECT_EQ(RefusalOf([&] { Converter::Read(json, "$.Enforcement.DefaultDecision"); }),
                  (Refusal{c.Message, "$.Enforcement.DefaultDecision"}));
    }
}

TEST(ExactCaseStringEnumConverter, WritesDeclaredNamesAndRefusesOthers) {
    EXPECT_EQ(Model::WriteExactJson(Model::ExactCaseStringEnumConverter<Model::Decision>::Write(Model::Decision::Deny)),
              R"("Deny")");
    EXPECT_EQ(Model::ExactCaseStringEnumConverter<Model::ManagerName>::NameOf(Model::ManagerName::Vcpkg), "Vcpkg");
    // 7 can be stored in the enumeration but has no declared name, so Write reports the number. No
    // path is passed, so it stays empty.
    EXPECT_EQ(RefusalOf([] { Model::ExactCaseStringEnumConverter<Model::Decision>::Write(Model::Decision{7}); }),
              (Refusal{"'7' is not a defined Decision value.", ""}));
    EXPECT_EQ(RefusalOf([] { Model::ExactCaseStringEnumConverter<Model::Scope>::Write(Model::Scope{-1}); }),
              (Refusal{"'-1' is not a defined Scope value.", ""}));
    // A null element of a list of operations is no operation.
    const ExactJsonValue list = Model::ParseExactJson(R"(["Install",null])");
    EXPECT_EQ(RefusalOf([&] { Model::ExactCaseStringEnumConverter<Model::Operation>::Read(list.Elements[1], "$[1]"); }),
              (Refusal{"Expected a string value for Operation.", "$[1]"}));
}

TEST(ExactCaseStringEnumConverter, EveryPolicyEnumerationReadsBackWhatItWrites) {
    const auto roundTrip = [](auto member) {
        using T = decltype(member);
        using Converter = Model::ExactCaseStringEnumConverter<T>;
        // Indexes are cast directly to values, so the enumerators must run from 0 without gaps,
        // one for each entry in Members.
        for (std::size_t i = 0; i < Model::EnumNames<T>::Members.size(); ++i) {
            const T value = static_cast<T>(i);
            EXPECT_EQ(Converter::Read(Converter::Write(value)), value) << Model::EnumNames<T>::TypeName << " " << i;
        }
    };
    // The argument only selects the type; its value is not used.
    roundTrip(Model::Decision{});
    roundTrip(Model::Operation{});
    roundTrip(Model::ManagerName{});
    roundTrip(Model::Scope{});
    roundTrip(Model::Architecture{});
    roundTrip(Model::Elevation{});
}

TEST(SemanticVersionPattern, MatchesTheSemanticVersioningGrammar) {
    // Pins the length of the pattern, so an edit that adds or loses a character fails here even if
    // the cases below still pass.
    EXPECT_EQ(Model::SemanticVersionPattern.size(), 201u);
    // The grammar sets no upper limit on numbers, so 18446744073709551616.0.0 matches here
    // although a range bound in a policy refuses it. A leading zero is refused in the numeric
    // prerelease "01", but allowed in "0A", which has a letter, and in build metadata.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1.0.0", true},
        {"0.0.0", true},
        {"1.2.3-alpha.1+build.5", true},
        {"18446744073709551616.0.0", true},
        {"1.0.0-0A.is.legal", true},
        {"1.0.0+001", true},
        {"01.0.0", false},
        {"1.0", false},
        {"1.0.0-01", false},
        {"1.0.0-", false},
        {"1.0.0+", false},
        {"1.0.0\n", false},
        {"v1.0.0", false},
        {"1.0.0-alpha..1", false},
        {"1.0.0 ", false},
        {"1.0.0-\xC3\xA4", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Model::IsSemanticVersion(text), expected) << text;
    }
}

TEST(SemanticVersionPattern, AgreesWithThePatternRunByPcre2) {
    const BrokerTest::Pcre2Reference reference(Model::SemanticVersionPattern);
    // Without a compiled pattern there is nothing to compare with, so the test stops here.
    ASSERT_TRUE(reference.Compiled());
    const std::size_t checked = BrokerTest::ForEachVariant(
        {"1.0.0", "10.20.30-rc.1+b.7", "1.2.3-x-y.0", "0.0.4-0a", "1.1.1+a-b.c"}, "0159aZ-.+\n \x80",
        [&](const std::string& text) { EXPECT_EQ(Model::IsSemanticVersion(text), reference.Matches(text)) << text; });
    // Keeps the test from passing when hardly any texts were compared.
    EXPECT_GT(checked, 500u);
}
