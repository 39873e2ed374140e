/*
 * Feeds the same rule texts and enumeration values through five JSON contexts and pins what each
 * accepts, refuses and writes. A table pairs each context with the strictness expected of it, and
 * most tests loop over that table, so a context is judged by what it does with a text. Refusals
 * are caught and turned into optional messages, which lets one comparison cover both success and
 * the exact wording of a failure.
 */
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializerContexts.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::ExactJsonContext;
using Model::PolicyJsonError;

namespace {

// The result of the call is dropped; only the refusal matters. An empty optional means the call
// returned, which stays distinct from a refusal with an empty message. Exceptions of other types
// are not caught here, so they fail the test instead of passing for a refusal.
template <class F> std::optional<std::string> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Strict is the expectation written down by hand in the table, not something read from the
// context, so a context that changes its behaviour breaks the tests.
struct NamedContext {
    const ExactJsonContext* Context;
    bool Strict;
};

// The list is built on the first call and lives until the program ends, so the loops may hold
// references to its entries. A context added here is picked up by each test that loops over it,
// and its flag must say whether unknown members are refused.
const std::vector<NamedContext>& AllContexts() {
    static const std::vector<NamedContext> contexts = {
        {&Api::BrokerPolicySerializerContext, false}, {&Api::BrokerPolicyStrictSerializerContext, true},
        {&Api::BrokerErrorSerializerContext, false},  {&Api::BrokerErrorStrictSerializerContext, true},
        {&Model::PolicySerializerContext, true},
    };
    return contexts;
}

// Priority is 4294967295, the largest 32-bit unsigned value, so a reader that went through a
// signed 32-bit integer would show up. Only Scopes and AllowUpgrade differ from the presets, and
// Enabled is left out so that its preset must appear in the written text.
constexpr std::string_view kRule = R"({"Id":"r","Priority":4294967295,"Decision":"Deny","Match":{"Scopes":["User"]},)"
                                   R"("Constraints":{"AllowUpgrade":false}})";

} // namespace

TEST(BrokerContexts, UnknownMembersAreSkippedByLenientContextsAndRefusedByStrictOnes) {
    struct Case {
        std::string Name;
        std::string Text;
        std::string StrictMessage;
    };
    // The second text differs from a known member only in the case of one letter, which shows that
    // names are compared exactly. The strict messages also pin the path: $.Extra at the top,
    // $.Constraints.allowUpgrade one level down.
    const std::vector<Case> cases = {
        {"extra rule member", R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{},"Extra":{"a":[1]}})",
         "The JSON member at $.Extra is not a member of PolicyRule."},
        {"extra constraints member",
         R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{},"Constraints":{"allowUpgrade":false}})",
         "The JSON member at $.Constraints.allowUpgrade is not a member of PolicyConstraints."},
    };
    for (const auto& c : cases) {
        for (const auto& named : AllContexts()) {
            SCOPED_TRACE(c.Name + " under " + std::string(named.Context->Name));
            const auto refusal = RefusalOf([&] { Model::ReadExact<Model::PolicyRule>(c.Text, *named.Context); });
            if (named.Strict) {
                EXPECT_EQ(refusal, c.StrictMessage);
            } else {
                // This stops the test on a refusal, because the read that follows is not guarded
                // and would throw.
                ASSERT_EQ(refusal, std::nullopt);
                // The text is read again because RefusalOf gives back no value. The first case has
                // no Constraints, so the left half of the check below holds; the second has them,
                // and AllowUpgrade must still be true although the text says false under the
                // lower-case name.
                const auto rule = Model::ReadExact<Model::PolicyRule>(c.Text, *named.Context);
                // A lower-case name is unknown, so the flag keeps its preset.
                EXPECT_TRUE(!rule.Constraints || rule.Constraints->AllowUpgrade);
            }
        }
    }
    // A lower-case "id" in a lenient context is skipped, and then "Id" is missing.
    EXPECT_EQ(RefusalOf([] {
                  Model::ReadExact<Model::PolicyRule>(R"({"id":"r","Priority":1,"Decision":"Allow","Match":{}})",
                                                      Api::BrokerPolicySerializerContext);
              }),
              "The JSON object at $ lacks required members of PolicyRule: Id.");
}

// The rule is read by a strict context and written by a lenient one, so the expected text below
// depends on neither kind alone. It includes the presets: kRule names one list of Match, yet six
// are written, five of them empty, and of the constraints only AllowUpgrade is false.
TEST(BrokerContexts, EveryContextWritesTheSameCompactTextThatEveryOtherReadsBack) {
    const auto reference = Model::ReadExact<Model::PolicyRule>(kRule, Api::BrokerPolicyStrictSerializerContext);
    const std::string compact = Model::WriteExact(reference, Api::BrokerPolicySerializerContext);
    EXPECT_EQ(compact,
              R"({"Id":"r","Enabled":true,"Priority":4294967295,"Decision":"Deny","Match":{"Operations":[],)"
              R"("Managers":[],"SourceNames":[],"Scopes":["User"],"Architectures":[],"ExecutionElevation":[]},)"
              R"("Constraints":{"AllowInteractive":true,"AllowSkipHashCheck":true,"AllowPreRelease":true,)"
              R"("AllowCustomInstallLocation":true,"AllowedInstallLocationPatterns":[],)"
              R"("AllowCustomParameters":true,"AllowedCustomParameters":[],"AllowedCustomParameterPatterns":[],)"
              R"("DeniedCustomParameters":[],"AllowPrePostCommands":true,"AllowKillBeforeOperation":true,)"
              R"("AllowUninstallPrevious":true,"AllowUpgrade":false}})");
    for (const auto& named : AllContexts()) {
        SCOPED_TRACE(named.Context->Name);
        const auto rule = Model::ReadExact<Model::PolicyRule>(compact, *named.Context);
        // A context with another layout writes the same rule with different spacing, so its own
        // output is compared only when it is compact.
        if (named.Context->Layout == Model::JsonLayout::Compact) {
            EXPECT_EQ(Model::WriteExact(rule, *named.Context), compact);
        }
        // Writing through one fixed context checks what was read whatever the layout of the
        // reading context, so a value lost on the way in shows here for all of them.
        EXPECT_EQ(Model::WriteExact(rule, Api::BrokerErrorStrictSerializerContext), compact);
    }
}

TEST(BrokerContexts, TransportIsExactCaseUnderPolicyContextsAndGenericUnderErrorContexts) {
    struct Case {
        Model::ExactJsonValue Json;
        std::optional<Api::Transport> Policy; // none: refused
        std::optional<Api::Transport> Error;
    };
    using Model::ExactJsonValue;
    // The generic binding ignores case, takes numbers and tolerates surrounding spaces, so the
    // number 1 reads as HttpLoopbackSimulator. It still refuses an unknown name and null, which is
    // why the last two rows are empty in both columns.
    const std::vector<Case> cases = {
        {ExactJsonValue::String("HttpNamedPipe"), Api::Transport::HttpNamedPipe, Api::Transport::HttpNamedPipe},
        {ExactJsonValue::String("httpnamedpipe"), std::nullopt, Api::Transport::HttpNamedPipe},
        {ExactJsonValue::Number("1"), std::nullopt, Api::Transport::HttpLoopbackSimulator},
        {ExactJsonValue::String(" HttpNamedPipe "), std::nullopt, Api::Transport::HttpNamedPipe},
        {ExactJsonValue::String("Pipe"), std::nullopt, std::nullopt},
        {ExactJsonValue::Null(), std::nullopt, std::nullopt},
    };
    // A refusal becomes an empty optional, the same form the table uses, so one comparison serves
    // accepted and refused values alike.
    const auto read = [](const ExactJsonValue& json, const ExactJsonContext& context) -> std::optional<Api::Transport> {
        try {
            return Model::ReadExactValue<Api::Transport>(json, context);
        } catch (const PolicyJsonError&) {
            return std::nullopt;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Model::WriteExactJson(c.Json));
        EXPECT_EQ(read(c.Json, Api::BrokerPolicySerializerContext), c.Policy);
        EXPECT_EQ(read(c.Json, Api::BrokerPolicyStrictSerializerContext), c.Policy);
        EXPECT_EQ(read(c.Json, Api::BrokerErrorSerializerContext), c.Error);
        EXPECT_EQ(read(c.Json, Api::BrokerErrorStrictSerializerContext), c.Error);
    }
    EXPECT_EQ(RefusalOf([] {
                  Model::ReadExactValue<Api::Transport>(Model::ExactJsonValue::String("httpnamedpipe"),
                                                        Api::BrokerPolicySerializerContext);
              }),
              "'httpnamedpipe' is not a canonical Transport value.");
    // An undefined value: the generic binding writes its number, the exact-case one refuses it.
    const auto undefined = static_cast<Api::Transport>(5);
    EXPECT_EQ(Model::WriteExactValue(undefined, Api::BrokerErrorSerializerContext).Text, "5");
    EXPECT_EQ(RefusalOf([&] { Model::WriteExactValue(undefined, Api::BrokerPolicySerializerContext); }),
              "'5' is not a defined Transport value.");
}

// Unlike Transport, these enumerations behave the same in all five contexts, the error ones
// included. The string "0" fails as a name while the number 0 fails earlier for its type, hence
// the two different messages.
TEST(BrokerContexts, BrokerEnumerationsReadOnlyTheirExactNames) {
    struct Case {
        Model::ExactJsonValue Json;
        std::optional<std::string> Message; // none: reads as Active
    };
    using Model::ExactJsonValue;
    const std::vector<Case> cases = {
        {ExactJsonValue::String("Active"), std::nullopt},
        {ExactJsonValue::String("active"), "'active' is not a canonical PolicyManagementState value."},
        {ExactJsonValue::String(" Active"), "' Active' is not a canonical PolicyManagementState value."},
        {ExactJsonValue::String("0"), "'0' is not a canonical PolicyManagementState value."},
        {ExactJsonValue::Number("0"), "Expected a string value for PolicyManagementState."},
    };
    for (const auto& c : cases) {
        for (const auto& named : AllContexts()) {
            SCOPED_TRACE(Model::WriteExactJson(c.Json) + " under " + std::string(named.Context->Name));
            EXPECT_EQ(RefusalOf([&] {
                          // When the read throws, this comparison is never reached and the outer
                          // one checks the message. When it returns, the value must be Active and
                          // the outer comparison expects no message.
                          EXPECT_EQ(Model::ReadExactValue<Api::PolicyManagementState>(c.Json, *named.Context),
                                    Api::PolicyManagementState::Active);
                      }),
                      c.Message);
        }
    }
    EXPECT_EQ(RefusalOf([] {
                  Model::WriteExactValue(static_cast<Api::PolicyFindingSeverity>(7),
                                         Api::BrokerPolicySerializerContext);
              }),
              "'7' is not a defined PolicyFindingSeverity value.");
}
