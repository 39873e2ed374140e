// The reachability probe's response reader. The input's first byte chooses how the rest (the
// response bytes) is cut into reads. Properties:
//  - reading raises only BrokerClientException;
//  - the outcome (the response, or the failure's kind, message, status and closed-connection mark)
//    is the same whether the bytes arrive in one read or cut into pieces;
//  - a response read has a body of at most the limit.

#include "FuzzSupport.h"
#include "PiecesStream.h"

#include "Lumapak/PackageEngine/AgentBroker/BoundedNamedPipeBrokerTransport.h"

#include <string>

namespace Client = Vestrel::Ilvane::Policy::Client;
using Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation::BoundedNamedPipeBrokerTransport;
using Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation::BrokerConnectionClosedException;

namespace {

constexpr std::int32_t kLimit = 1024;

using VkzFuzz::PiecesStream;

std::string Outcome(const std::string& bytes, std::size_t piece) {
    PiecesStream stream(bytes, piece);
    try {
        const auto response = BoundedNamedPipeBrokerTransport::ReadResponse(
            stream, "/v1/health", kLimit, Client::BrokerClientErrorKind::InvalidResponse, {});
        // Invalid bytes become U+FFFD: at most three bytes each.
        VKZ_FUZZ_CHECK(response.Body.size() <= 3 * static_cast<std::size_t>(kLimit), bytes);
        return std::to_string(response.StatusCode) + " " + response.Body;
    } catch (const Client::BrokerClientException& failure) {
        bool closed = false;
        if (failure.Inner()) {
            try {
                std::rethrow_exception(failure.Inner());
            } catch (const BrokerConnectionClosedException&) {
                closed = true;
            } catch (...) {
            }
        }
        return Client::ToString(failure.Kind()) + " " + failure.what() + " " +
               (failure.StatusCode() ? std::to_string(*failure.StatusCode()) : "-") + (closed ? " closed" : "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const std::size_t piece = 1 + reader.Below(9);
    const std::string bytes = reader.Rest();
    const std::string whole = Outcome(bytes, bytes.size() + 1);
    const std::string cut = Outcome(bytes, piece);
    VKZ_FUZZ_CHECK(whole == cut, whole + " | " + cut);
    return 0;
}
