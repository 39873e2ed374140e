/*
 * Sends one HTTP request to the package broker over a named pipe and reads back one response of
 * bounded size. Send opens a pipe for each call, verifies the process at its server end and notes
 * its identity, and only then writes the request. ReadResponse takes the stream from there: it
 * parses the head, then reads exactly the body the head declares. Connecting and reading run under
 * separate time limits, each linked to the caller's token. The caller's own cancellation passes
 * through as it is, while timeouts and pipe errors become BrokerClientException.
 */
#include "Lumapak/PackageEngine/AgentBroker/BoundedNamedPipeBrokerTransport.h"

#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"
#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"
#include "Vestrel/Ilvane/Policy/Client/PipeServerInspection.h"
#include "Vestrel/Ilvane/Policy/Client/PipeStream.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation {

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Text = Lumapak::Core::Text;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Lumapak::Core::IoError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::Runtime::CancellationToken;
using Lumapak::Core::Runtime::CancellationTokenSource;

namespace {

// `text` must end in a space, since the path and a full stop are appended to it. `status` is
// passed only for failures found after the status line was parsed.
BrokerClientException Failure(BrokerClientErrorKind kind, const std::string& text, const std::string& path,
                              std::exception_ptr inner = nullptr, std::optional<std::int32_t> status = std::nullopt) {
    return BrokerClientException(kind, text + path + ".", path, status, nullptr, std::move(inner));
}

} // namespace

// An absent or blank name selects the default pipe. Trimming serves the test only: a name such as
// " a " is kept with its spaces.
BoundedNamedPipeBrokerTransport::BoundedNamedPipeBrokerTransport(std::optional<std::string> pipeName,
                                                                 std::int32_t maxResponseBodyBytes)
    : pipeName_(pipeName && !Text::Trim(*pipeName).empty() ? *pipeName
                                                           : Client::NamedPipeBrokerTransportOptions::kDefaultPipeName),
      maxResponseBodyBytes_(maxResponseBodyBytes) {}

// `disconnectKind` is the error kind for a stream that ends too early, in the head or in the body;
// `endpoint` is used only in messages. The status code is handed back unjudged, so a 404 with a
// well-formed body is a normal return.
Client::BrokerTransportResponse BoundedNamedPipeBrokerTransport::ReadResponse(Client::IBrokerStream& stream,
                                                                              std::string_view endpoint,
                                                                              std::int32_t maxBodyBytes,
                                                                              BrokerClientErrorKind disconnectKind,
                                                                              const CancellationToken& token) {
    const std::string path(endpoint);
    std::vector<std::byte> buffer(HeadBufferBytes);
    std::size_t received = 0;
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        // Tested before reading, because a read into an empty span could return 0 and look like a
        // disconnect. A head whose terminator ends exactly at the last byte still passes, as the
        // loop stops first.
        if (received == buffer.size()) {
            throw Failure(BrokerClientErrorKind::InvalidResponse,
                          "The package broker returned response headers that are too large for ", path);
        }
        const std::size_t got = stream.Read(std::span(buffer).subspan(received), token);
        if (got == 0) {
            const std::string text = "The package broker disconnected before sending a complete response for ";
            std::exception_ptr inner;
            // The inner exception marks a connection closed without a single byte of answer; a
            // response cut off midway carries none.
            if (received == 0) {
                inner = std::make_exception_ptr(BrokerConnectionClosedException(text + path + "."));
            }
            throw Failure(disconnectKind, text, path, inner);
        }
        received += got;
        const std::string_view seen(reinterpret_cast<const char*>(buffer.data()), received);
        // Searches from the start on every pass, so a terminator split over two reads is still
        // found.
        headEnd = seen.find("\r\n\r\n");
    }

    const std::string head(reinterpret_cast<const char*>(buffer.data()), headEnd);
    const std::vector<std::string> lines = Text::Split(head, "\r\n");
    std::vector<std::string> parts;
    {
        // At most three parts, empty ones dropped; the third is the rest of the line.
        std::string_view rest = lines.front();
        // "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not Found": after two parts the
        // remainder is taken whole, spaces included.
        while (!rest.empty() && parts.size() < 3) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(start);
            if (parts.size() == 2) {
                parts.emplace_back(rest);
                break;
            }
            const auto end = rest.find(' ');
            parts.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
    }
    // Two parts are enough, so a status line without a reason phrase is accepted.
    const auto statusValue = parts.size() >= 2 ? Text::ParseInt32Digits(parts[1]) : std::nullopt;
    if (!statusValue) {
        throw Failure(BrokerClientErrorKind::InvalidResponse,
                      "The package broker returned an invalid HTTP status line for ", path);
    }
    const std::int32_t status = *statusValue;

    std::optional<std::int64_t> contentLength;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            continue;
        }
        if (!Text::EqualsIgnoreCase(Text::Trim(line.substr(0, colon)), "Content-Length")) {
            continue;
        }
        const auto value = Text::ParseInt32Digits(Text::Trim(line.substr(colon + 1)));
        // A second Content-Length is refused even when it repeats the same value. A length equal
        // to `maxBodyBytes` is still allowed.
        if (!value || *value > maxBodyBytes || contentLength) {
            throw Failure(BrokerClientErrorKind::InvalidResponse,
                          "The package broker returned an invalid or oversized Content-Length for ", path, nullptr,
                          status);
        }
        contentLength = value;
    }
    // The body is delimited by this header alone, so a response without it is refused; a declared
    // length of 0 is valid.
    if (!contentLength) {
        throw Failure(BrokerClientErrorKind::InvalidResponse, "The package broker response omitted Content-Length for ",
                      path, nullptr, status);
    }

    // The 4 skips the CR LF CR LF. With headEnd 60 and 100 bytes received, the body starts at 64
    // and 36 bytes of it are already here: a declared 50 leaves 14 to read, a declared 30 is
    // refused below.
    const std::size_t bodyStart = headEnd + 4;
    const auto length = static_cast<std::size_t>(*contentLength);
    const std::string moreThanDeclared = "The package broker returned more response data than declared for ";
    if (received - bodyStart > length) {
        throw Failure(BrokerClientErrorKind::InvalidResponse, moreThanDeclared, path, nullptr, status);
    }
    // The length has passed the limit by now, so the buffer never grows beyond the head buffer
    // plus `maxBodyBytes`.
    if (bodyStart + length > buffer.size()) {
        buffer.resize(bodyStart + length);
    }
    while (received < bodyStart + length) {
        // The span covers only the missing bytes, which leaves any surplus in the stream for the
        // probe below.
        const std::size_t got = stream.Read(std::span(buffer).subspan(received, bodyStart + length - received), token);
        if (got == 0) {
            throw Failure(disconnectKind,
                          "The package broker disconnected before sending the complete response body for ", path);
        }
        received += got;
    }
    // The server closes the connection after its response; anything more is no response of ours.
    std::byte probe[1];
    // Waits for the end of the stream, so even a complete body is returned only once the server
    // has closed; until then the token's limit keeps running.
    if (stream.Read(probe, token) != 0) {
        throw Failure(BrokerClientErrorKind::InvalidResponse, moreThanDeclared, path, nullptr, status);
    }
    Client::BrokerTransportResponse response;
    response.StatusCode = status;
    response.Body = Text::FromCodePoints(
        Text::ToCodePoints(std::string_view(reinterpret_cast<const char*>(buffer.data()) + bodyStart, length)));
    return response;
}

Client::BrokerTransportResponse BoundedNamedPipeBrokerTransport::Send(const Client::BrokerTransportRequest& request,
                                                                      const CancellationToken& token) {
    // Unsafe parts are refused before the pipe is opened; the caller's framing headers are dropped.
    const std::vector<std::byte> encoded = Client::BrokerHttp::EncodeRequest(request);
    const std::string& path = request.Path();
    // Encoding stays outside this block, so its errors reach the caller unmapped.
    try {
        std::optional<Lumapak::Platform::LocalSocket> pipe;
        {
            // The inner scope ends the connect limit once the pipe is open; the later steps do not
            // count against it.
            auto limit = CancellationTokenSource::CreateLinked(token);
            limit.CancelAfter(ConnectLimit);
            const CancellationToken limitToken = limit.Token();
            const Lumapak::Core::Processes::StopTokenBridge bridge(limitToken);
            pipe = Lumapak::Platform::ConnectMachinePipe(pipeName_, bridge.Token());
            // No pipe is treated as a cancellation, which the handlers below report as a timeout
            // unless the caller cancelled.
            if (!pipe) {
                Client::ThrowCanceled(limitToken);
            }
        }
        Lumapak::Platform::PeerProcess server = Client::PipeServerVerification::Verify(
            *pipe, Client::NamedPipeBrokerTransportOptions{}.ServerServiceNames, path);
        // Read now: the server may be gone once it has answered.
        const auto identity = Client::PipeServerIdentityReader::Read(server);
        Client::PipeStream stream(*pipe);
        try {
            stream.Write(encoded, token);
            stream.Flush(token);
        } catch (const IoError& error) {
            // Uses the same inner exception type as an empty answer in ReadResponse, so both show
            // as a closed connection, though under different kinds.
            throw Failure(
                BrokerClientErrorKind::BrokerUnavailable,
                "The package broker closed the connection before accepting the request for ", path,
                std::make_exception_ptr(BrokerConnectionClosedException(error.what(), std::current_exception())));
        }
        // One limit covers head, body and the wait for the server to close; it starts only after
        // the request is written.
        auto limit = CancellationTokenSource::CreateLinked(token);
        limit.CancelAfter(ResponseLimit);
        auto response =
            ReadResponse(stream, path, maxResponseBodyBytes_, BrokerClientErrorKind::InvalidResponse, limit.Token());
        response.ServerIdentity = identity;
        return response;
    } catch (const BrokerClientException&) {
        throw;
    } catch (const OperationCanceledError&) {
        // A limit that ran out and a cancelled caller raise the same exception, and only the
        // caller's token tells them apart. If both happened, the cancellation wins.
        if (token.IsCancellationRequested()) {
            throw;
        }
        throw Failure(BrokerClientErrorKind::Timeout, "Timed out communicating with the package broker at ", path,
                      std::current_exception());
    } catch (const IoError&) {
        throw Failure(BrokerClientErrorKind::BrokerUnavailable, "Unable to communicate with the package broker at ",
                      path, std::current_exception());
    } catch (const std::system_error& error) {
        // Only the message differs here; the kind is BrokerUnavailable either way.
        if (error.code() == std::errc::permission_denied) {
            throw Failure(BrokerClientErrorKind::BrokerUnavailable,
                          "Access to the package broker was denied while calling ", path, std::current_exception());
        }
        throw Failure(BrokerClientErrorKind::BrokerUnavailable, "Unable to communicate with the package broker at ",
                      path, std::current_exception());
    }
}

} // namespace Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation
