/*
 * Checks the matchers for resource ids, package ids and UTC timestamps, and the converters that
 * tie enumerators to their exact names. The matchers are tested twice: against a table of chosen
 * texts, and against PCRE2 running the published pattern strings on many variants of seed texts.
 * The second test keeps each matcher and its pattern in step, so a change to one needs the same
 * change to the other.
 */
#include "Vestrel/Ilvane/Policy/Api/IdentifierPatterns.h"
#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"

#include "../Pcre2Reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;

TEST(IdentifierPatterns, MatchWholeTextsOfTheirGrammar) {
    struct Case {
        std::function<bool(std::string_view)> Matches;
        std::string Text;
        bool Expected;
    };
    // A resource id has 1 to 128 characters and starts with a letter or digit; a package id has 1
    // to 256 and may start with '-', '.' or '@'. The texts ending in a line break matter because a
    // '$' in a regular expression can match before a final newline. The timestamp matcher checks
    // the shape, not the calendar, so month 13 passes, as does a fraction of ten digits.
    const std::vector<Case> cases = {
        {Api::IsResourceId, "a", true},
        {Api::IsResourceId, "7", true},
        {Api::IsResourceId, std::string(128, 'r'), true},
        {Api::IsResourceId, "op-1.a_b:c", true},
        {Api::IsResourceId, std::string(129, 'r'), false},
        {Api::IsResourceId, ".op", false},
        {Api::IsResourceId, "_op", false},
        {Api::IsResourceId, ":op", false},
        {Api::IsResourceId, "-op", false},
        {Api::IsResourceId, "op/1", false},
        {Api::IsResourceId, "op\n", false},
        {Api::IsResourceId, "", false},
        {Api::IsPackageId, "-pkg", true},
        {Api::IsPackageId, ".pkg", true},
        {Api::IsPackageId, "@scope/name", true},
        {Api::IsPackageId, "a[1],{b}#$%+:_", true},
        {Api::IsPackageId, std::string(256, 'p'), true},
        {Api::IsPackageId, "", false},
        {Api::IsPackageId, std::string(257, 'p'), false},
        {Api::IsPackageId, "my pkg", false},
        {Api::IsPackageId, "pkg~1", false},
        {Api::IsPackageId, "p\xC3\xA4kg", false},
        {Api::IsPackageId, "pkg\n", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05Z", true},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05.1234567890+00:00", true},
        {Api::IsUtcTimestamp, "2026-13-27T09:30:05Z", true},
        {Api::IsUtcTimestamp, "2026-12-27t09:30:05Z", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05z", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05+01:00", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05-00:00", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30Z", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05.Z", false},
        {Api::IsUtcTimestamp, "2026-12-27T09:30:05Z\n", false},
    };
    for (const auto& c : cases) {
        // Long texts are cut to 40 characters in the failure output.
        EXPECT_EQ(c.Matches(c.Text), c.Expected) << c.Text.substr(0, 40);
    }
}

TEST(IdentifierPatterns, AgreeWithThePatternsRunByPcre2) {
    struct Pattern {
        std::string_view Text;
        std::function<bool(std::string_view)> Matches;
        std::vector<std::string> Seeds;
    };
    // The long seeds have 127 and 255 characters, one below the limits of 128 and 256, so a
    // variant with one more character sits exactly on the limit.
    const std::vector<Pattern> patterns = {
        {Api::ResourceIdPattern, Api::IsResourceId, {"a", "op-1.a_b:c", std::string(127, 'r')}},
        {Api::PackageIdPattern, Api::IsPackageId, {"p", "@scope/name", "a[1],{b}#$%", std::string(255, 'p')}},
        {Api::UtcTimestampPattern, Api::IsUtcTimestamp, {"2026-12-27T09:30:05Z", "2026-12-27T09:30:05.5+00:00"}},
    };
    for (const auto& pattern : patterns) {
        const BrokerTest::Pcre2Reference reference(pattern.Text);
        // Stops the test if the pattern does not compile, since a comparison with it would then
        // mean nothing.
        ASSERT_TRUE(reference.Compiled()) << pattern.Text;
        // The characters mix ones that the grammars allow with ones they refuse, among them a
        // space, a line break and a byte outside ASCII.
        BrokerTest::ForEachVariant(pattern.Seeds, "0aZ.-_:+@/[]{}~ T\n\x80", [&](const std::string& text) {
            // Neither side is given an expected value; a variant passes when both agree, whether
            // they accept or refuse it.
            EXPECT_EQ(pattern.Matches(text), reference.Matches(text)) << pattern.Text << " " << text.substr(0, 40);
        });
    }
}

TEST(ExactCaseEnums, BrokerEnumerationsReadOnlyTheirExactNames) {
    using State = Api::PolicyManagementState;
    EXPECT_EQ(Api::ExactCasePolicyManagementStateConverter::Read(Model::ExactJsonValue::String("Invalid")),
              State::Invalid);
    EXPECT_EQ(Api::ExactCaseErrorCodeConverter::NameOf(Api::ErrorCode::PolicyActivationFailed),
              "PolicyActivationFailed");
    EXPECT_EQ(Api::ExactCasePolicyFindingCodeConverter::NameOf(Api::PolicyFindingCode::SensitiveOptionAllowed),
              "SensitiveOptionAllowed");
    try {
        // The second argument is the place in the document. It comes back through Path() and is
        // not part of the message.
        Api::ExactCasePolicyManagementStateConverter::Read(Model::ExactJsonValue::String("active"),
                                                           "$.Management.State");
        ADD_FAILURE() << "read";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_STREQ(error.what(), "'active' is not a canonical PolicyManagementState value.");
        EXPECT_EQ(error.Path(), "$.Management.State");
    }
    try {
        // A number is refused even though enumerators have numeric values; the name is the one
        // accepted form.
        Api::ExactCaseTransportConverter::Read(Model::ExactJsonValue::Number("0"));
        ADD_FAILURE() << "read";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_STREQ(error.what(), "Expected a string value for Transport.");
    }
    try {
        // Brace initialization can give an enum a value that no enumerator has, and writing must
        // refuse it because there is no name to write.
        Api::ExactCasePolicyConflictHandlingConverter::Write(Api::PolicyConflictHandling{2});
        ADD_FAILURE() << "written";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_STREQ(error.what(), "'2' is not a defined PolicyConflictHandling value.");
    }
}
