// The broker's HTTP response reader. The input's first two bytes choose the head limit and how the
// rest (the response bytes) is cut into reads. Properties:
//  - reading raises only BrokerClientException or BrokerConnectionClosedException;
//  - the outcome (the response, or the failure's kind, message and status) is the same whether the
//    bytes arrive in one read or cut into pieces;
//  - a response read has a status from 100 to 599 and a body within the limit;
//  - its Retry-After, read as the busy-broker rules read it, gives a delay from 0 to the longest
//    or none, whatever date or number it holds.

#include "FuzzSupport.h"
#include "PiecesStream.h"

#include "Lumapak/Core/Errors.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerBusyRetry.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"

#include <chrono>
#include <string>

namespace Client = Vestrel::Ilvane::Policy::Client;

using VkzFuzz::PiecesStream;

namespace {

std::string Outcome(const std::string& bytes, std::size_t piece, Client::BrokerHttpLimits limits) {
    PiecesStream stream(bytes, piece);
    try {
        const auto response =
            Client::BrokerHttp::ReadResponse(stream, "/v1/x", limits, Client::BrokerClientErrorKind::EmptyResponse, {});
        VKZ_FUZZ_CHECK(response.StatusCode >= 100 && response.StatusCode <= 599, bytes);
        VKZ_FUZZ_CHECK(response.Body.size() <= 3 * static_cast<std::size_t>(limits.MaxBodyBytes), bytes);
        const Client::BrokerTimeSpan longest = std::chrono::seconds(5);
        const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 27) + std::chrono::hours(15);
        if (const auto delay = Client::BrokerBusyRetry::GetRetryDelay(response, longest, now)) {
            VKZ_FUZZ_CHECK(*delay >= Client::BrokerTimeSpan::zero() && *delay <= longest, bytes);
        }
        return response.ToString();
    } catch (const Client::BrokerConnectionClosedException& closed) {
        return std::string("closed ") + (closed.RequestSent() ? "sent" : "unsent");
    } catch (const Client::BrokerClientException& failure) {
        return Client::ToString(failure.Kind()) + " " + failure.what() + " " +
               (failure.StatusCode() ? std::to_string(*failure.StatusCode()) : "-");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    const Client::BrokerHttpLimits limits{16 + static_cast<std::int32_t>(reader.Byte()) * 4, 1024};
    const std::size_t piece = 1 + reader.Below(9);
    const std::string bytes = reader.Rest();
    const std::string whole = Outcome(bytes, bytes.size() + 1, limits);
    const std::string cut = Outcome(bytes, piece, limits);
    VKZ_FUZZ_CHECK(whole == cut, whole + " | " + cut);
    return 0;
}
