// The broker serializer's three entry points over every top-level message (the first input byte
// chooses the message). Properties:
//  - reading raises only PolicyJsonError;
//  - a text the strict read accepts is accepted by the lenient read too;
//  - a message read is written without error, and that text reads back to the same text.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"

#include <optional>
#include <string>
#include <string_view>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Api::BrokerSerializer;

namespace {

template <class T> void Run(std::string_view text) {
    const std::string input(text);
    std::optional<T> strict;
    bool strictRead = false;
    try {
        strict = BrokerSerializer::DeserializeStrict<T>(text);
        strictRead = true;
    } catch (const Model::PolicyJsonError&) {
    }
    std::optional<T> lenient;
    bool lenientRead = false;
    try {
        lenient = BrokerSerializer::Deserialize<T>(text);
        lenientRead = true;
    } catch (const Model::PolicyJsonError&) {
    }
    VKZ_FUZZ_CHECK(!strictRead || lenientRead, input);
    for (const auto* message : {&strict, &lenient}) {
        if (!message->has_value()) {
            continue;
        }
        const std::string written = BrokerSerializer::Serialize(**message);
        const auto again = BrokerSerializer::Deserialize<T>(written);
        VKZ_FUZZ_CHECK(again.has_value() && BrokerSerializer::Serialize(*again) == written, written);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 17) {
    case 0: Run<Api::PackageRequest>(text); break;
    case 1: Run<Api::StatusRequest>(text); break;
    case 2: Run<Api::CancelRequest>(text); break;
    case 3: Run<Api::PolicyValidationRequest>(text); break;
    case 4: Run<Api::PolicyReplacementRequest>(text); break;
    case 5: Run<Api::HealthResponse>(text); break;
    case 6: Run<Api::CapabilitiesResponse>(text); break;
    case 7: Run<Api::PolicyResponse>(text); break;
    case 8: Run<Api::PolicyManagementResponse>(text); break;
    case 9: Run<Api::PolicyValidationResponse>(text); break;
    case 10: Run<Api::PolicyReplacementResponse>(text); break;
    case 11: Run<Api::EvaluationResponse>(text); break;
    case 12: Run<Api::ExecutionResponse>(text); break;
    case 13: Run<Api::GrantExecutionResponse>(text); break;
    case 14: Run<Api::StatusResponse>(text); break;
    case 15: Run<Api::CancelResponse>(text); break;
    default: Run<Api::ErrorResponse>(text); break;
    }
    return 0;
}
