/*
 * Checks the exact JSON text in which broker replies are written and the rules under which they
 * are read back. The writing test compares whole strings, so member order and presets are pinned
 * along with the values. The reading table keeps its JSON texts in deferred calls, runs them under
 * the lenient and then the strict serializer context, and compares message and path of a refusal
 * with the expected text. A last round trip reads a reply, inspects its values and writes it again
 * to show which members are left out.
 */
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::PolicyJsonError;

namespace {

// Runs the call and turns a PolicyJsonError into one string, message and JSON path joined by " @
// ", so a table can compare both at once. No value means the call went through. Other exception
// types are not caught here and fail the test that runs it.
template <class F> std::optional<std::string> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return std::string(error.what()) + " @ " + error.Path();
    }
    return std::nullopt;
}

// Packs a read for later. The lambda owns its text, because the table is built first and the same
// read then runs once per context. The value read is dropped; what counts is whether ReadExact
// throws.
template <class T> std::function<void(const Model::ExactJsonContext&)> Reading(std::string text) {
    return [text = std::move(text)](const Model::ExactJsonContext& context) { Model::ReadExact<T>(text, context); };
}

// The Server member as a default reply writes it, without a comma on either side, so the expected
// texts supply their own. The tests copy it into a std::string because they join it to literals
// with +.
constexpr std::string_view kServer = R"("Server":{"ServerVersion":"","Transport":"HttpNamedPipe"})";

} // namespace

// A default-constructed reply already carries its kind, version and status. Optional members
// without a value are not written at all: CancelResponse has a Message and ManagerCapability a
// MaxOperationTimeoutSeconds, and neither name appears in the expected texts.
TEST(ServiceResponses, NewRepliesAreWrittenWithTheirPresets) {
    const auto& context = Api::BrokerSerializerContext;
    const std::string server(kServer);
    EXPECT_EQ(Model::WriteExact(Api::HealthResponse{}, context),
              R"({"ResponseKind":"HealthResponse","ResponseVersion":"1.0",)" + server +
                  R"(,"Status":"Ready","PolicyId":""})");
    EXPECT_EQ(Model::WriteExact(Api::CapabilitiesResponse{}, context),
              R"({"ResponseKind":"CapabilitiesResponse","ResponseVersion":"1.0",)" + server +
                  R"(,"Transports":[],"Managers":[],"MaxRequestBodyBytes":0})");
    EXPECT_EQ(Model::WriteExact(Api::ManagerCapability{}, context),
              R"({"Manager":"Winget","Operations":[],"Scopes":[],"Architectures":[],"SupportsCustomParameters":false,)"
              R"("SupportsCustomInstallLocation":false,"SupportsCaptureOutput":false,"SupportsDetails":false})");
    EXPECT_EQ(Model::WriteExact(Api::CancelResponse{}, context),
              R"({"ResponseKind":"CancelResponse","ResponseVersion":"1.0",)" + server +
                  R"(,"OperationId":"","RequestId":"","Status":"Starting"})");
}

// A reply needs its ResponseKind, spelled exactly, and may leave the rest out. A nested object
// that is present must be complete, though: without Server the reply is read, with an empty Server
// it lacks two members. The contexts part ways in the last case alone, where the lenient one
// passes over an unknown member and the strict one refuses it.
TEST(ServiceResponses, ReadingRefusesWhatTheRepliesDoNotAllow) {
    struct Case {
        std::string Name;
        std::function<void(const Model::ExactJsonContext&)> Read;
        std::optional<std::string> Lenient; // none: read
        std::optional<std::string> Strict;
    };
    // Gives one refusal text for both columns, for cases in which the two contexts must agree.
    const auto both = [](std::string refusal) { return std::make_pair(refusal, refusal); };
    const auto [missingKind, missingKind2] =
        both("The JSON object at $ lacks required members of HealthResponse: ResponseKind. @ $");
    const std::string cancelAsHealth =
        "ResponseKind must be 'HealthResponse', but was 'CancelResponse'. @ $.ResponseKind";
    // The index is 1 because the {} before it is accepted: a manager entry has no required
    // members.
    const std::string nullEntry = "The JSON value at $.Managers[1] must be an object. @ $.Managers[1]";
    const std::vector<Case> cases = {
        {"kind only", Reading<Api::HealthResponse>(R"({"ResponseKind":"HealthResponse"})"), std::nullopt, std::nullopt},
        {"empty object", Reading<Api::HealthResponse>("{}"), missingKind, missingKind2},
        {"another reply's kind", Reading<Api::HealthResponse>(R"({"ResponseKind":"CancelResponse"})"), cancelAsHealth,
         cancelAsHealth},
        {"kind in lower case", Reading<Api::CancelResponse>(R"({"ResponseKind":"cancelresponse"})"),
         "ResponseKind must be 'CancelResponse', but was 'cancelresponse'. @ $.ResponseKind",
         "ResponseKind must be 'CancelResponse', but was 'cancelresponse'. @ $.ResponseKind"},
        {"empty server", Reading<Api::HealthResponse>(R"({"ResponseKind":"HealthResponse","Server":{}})"),
         "The JSON object at $.Server lacks required members of ServerContext: ServerVersion, Transport. @ $.Server",
         "The JSON object at $.Server lacks required members of ServerContext: ServerVersion, Transport. @ $.Server"},
        {"server null", Reading<Api::HealthResponse>(R"({"ResponseKind":"HealthResponse","Server":null})"),
         "The JSON value at $.Server must not be null: HealthResponse.Server is never null. @ $.Server",
         "The JSON value at $.Server must not be null: HealthResponse.Server is never null. @ $.Server"},
        {"policy id null", Reading<Api::HealthResponse>(R"({"ResponseKind":"HealthResponse","PolicyId":null})"),
         "The JSON value at $.PolicyId must not be null: HealthResponse.PolicyId is never null. @ $.PolicyId",
         "The JSON value at $.PolicyId must not be null: HealthResponse.PolicyId is never null. @ $.PolicyId"},
        {"null transport element",
         Reading<Api::CapabilitiesResponse>(R"({"ResponseKind":"CapabilitiesResponse","Transports":[null]})"),
         "The JSON value at $.Transports[0] must be a name or number of Transport. @ $.Transports[0]",
         "The JSON value at $.Transports[0] must be a name or number of Transport. @ $.Transports[0]"},
        {"null manager entry",
         Reading<Api::CapabilitiesResponse>(R"({"ResponseKind":"CapabilitiesResponse","Managers":[{},null]})"),
         nullEntry, nullEntry},
        {"body limit as a string",
         Reading<Api::CapabilitiesResponse>(R"({"ResponseKind":"CapabilitiesResponse","MaxRequestBodyBytes":"5"})"),
         "The JSON value at $.MaxRequestBodyBytes must be a signed 64-bit integer. @ $.MaxRequestBodyBytes",
         "The JSON value at $.MaxRequestBodyBytes must be a signed 64-bit integer. @ $.MaxRequestBodyBytes"},
        {"negative time limit",
         Reading<Api::CapabilitiesResponse>(
             R"({"ResponseKind":"CapabilitiesResponse","Managers":[{"MaxOperationTimeoutSeconds":-1}]})"),
         "The JSON value at $.Managers[0].MaxOperationTimeoutSeconds must be an unsigned 64-bit integer. @ "
         "$.Managers[0].MaxOperationTimeoutSeconds",
         "The JSON value at $.Managers[0].MaxOperationTimeoutSeconds must be an unsigned 64-bit integer. @ "
         "$.Managers[0].MaxOperationTimeoutSeconds"},
        {"extra entry member",
         Reading<Api::CapabilitiesResponse>(
             R"({"ResponseKind":"CapabilitiesResponse","Managers":[{"Manager":"Pip","Extra":1}]})"),
         std::nullopt,
         "The JSON member at $.Managers[0].Extra is not a member of ManagerCapability. @ $.Managers[0].Extra"},
    };
    // Both columns are compared even where they are equal, so a rule that holds in one context and
    // not in the other shows up under the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RefusalOf([&] { c.Read(Api::BrokerSerializerContext); }), c.Lenient);
        EXPECT_EQ(RefusalOf([&] { c.Read(Api::BrokerStrictSerializerContext); }), c.Strict);
    }
}

// Follows values at the edges of their types through reading, and then through writing, where zero
// and "no value" must stay distinct.
TEST(ServiceResponses, ReadValuesKeepTheirRangeAndLeaveAbsentOnesOut) {
    const auto reply = Model::ReadExact<Api::CapabilitiesResponse>(
        R"({"ResponseKind":"CapabilitiesResponse","Transports":["httpnamedpipe",1],"MaxRequestBodyBytes":-5,)"
        R"("Managers":[{},{"Manager":"pip","MaxOperationTimeoutSeconds":18446744073709551615},)"
        R"({"MaxOperationTimeoutSeconds":0},{"MaxOperationTimeoutSeconds":null}]})",
        Api::BrokerSerializerContext);
    // Transport names are read regardless of case, and numbers are taken too: "httpnamedpipe" and
    // 1 give these two members. Writing turns both into their proper names, as the last check on
    // the written text shows.
    EXPECT_EQ(reply.Transports,
              (std::vector<Api::Transport>{Api::Transport::HttpNamedPipe, Api::Transport::HttpLoopbackSimulator}));
    EXPECT_EQ(reply.MaxRequestBodyBytes, -5);
    ASSERT_EQ(reply.Managers.size(), 4U);
    EXPECT_EQ(reply.Managers[0].Manager, Api::ManagerName::Winget);
    EXPECT_TRUE(reply.Managers[0].Operations.empty());
    EXPECT_EQ(reply.Managers[1].Manager, Api::ManagerName::Pip);
    // The largest unsigned 64-bit value, 2^64 - 1. Passing it through a signed integer or a double
    // on the way would change it.
    EXPECT_EQ(reply.Managers[1].MaxOperationTimeoutSeconds, 18446744073709551615ULL);
    EXPECT_EQ(reply.Managers[2].MaxOperationTimeoutSeconds, 0U);
    EXPECT_FALSE(reply.Managers[3].MaxOperationTimeoutSeconds.has_value());
    const std::string written = Model::WriteExact(reply, Api::BrokerSerializerContext);
    // The closing brace in the pattern ties the match to a bare 0 at the end of an entry, so a
    // zero limit is written rather than dropped like an absent one.
    EXPECT_NE(written.find(R"("MaxOperationTimeoutSeconds":0})"), std::string::npos);
    EXPECT_NE(written.find(R"("Transports":["HttpNamedPipe","HttpLoopbackSimulator"])"), std::string::npos);

    // Message may be null, unlike PolicyId of a health reply, even in the strict context. It then
    // counts as absent, so writing omits the member instead of repeating the null.
    const auto cancel = Model::ReadExact<Api::CancelResponse>(R"({"ResponseKind":"CancelResponse","Message":null})",
                                                              Api::BrokerStrictSerializerContext);
    EXPECT_FALSE(cancel.Message.has_value());
    EXPECT_EQ(Model::WriteExact(cancel, Api::BrokerSerializerContext).find("Message"), std::string::npos);
}
