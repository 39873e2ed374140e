/*
 * Sends broker requests over a named pipe, with a new connection for each attempt. SendOnce
 * connects, verifies the server process, reads its identity, runs the optional authenticator and
 * only then writes the request and reads the response. Send wraps this in a loop that waits and
 * tries again when the broker reports itself busy or closes without responding. Connecting,
 * authenticating and the exchange each have their own time limit, linked to the caller's token.
 * Failures record whether writing had begun, so that callers can tell when no work was started.
 */
#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerBusyRetry.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerServerVerifier.h"
#include "Vestrel/Ilvane/Policy/Client/PipeServerInspection.h"
#include "Vestrel/Ilvane/Policy/Client/PipeStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace Vestrel::Ilvane::Policy::Client {

namespace Platform = Lumapak::Platform;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::IoError;
using Lumapak::Core::OperationCanceledError;
using Lumapak::Core::Processes::StopTokenBridge;
using Lumapak::Core::Runtime::CancellationToken;
using Lumapak::Core::Runtime::CancellationTokenSource;
using Lumapak::Core::Runtime::Clock;

namespace {

// The resulting token is cancelled by the caller's token or by the limit, whichever comes first.
// To tell them apart, the handlers ask the caller's token. An infinite limit sets no timer.
CancellationTokenSource LinkedWithLimit(const CancellationToken& token, BrokerTimeSpan limit) {
    auto source = CancellationTokenSource::CreateLinked(token);
    if (limit != kInfiniteTimeSpan) {
        source.CancelAfter(limit);
    }
    return source;
}

std::string Milliseconds(BrokerTimeSpan delay) {
    const double ms = std::chrono::duration<double, std::milli>(delay).count();
    // Rounds to the nearest whole number instead of cutting off: 15000 ticks are 1.5 ms and print
    // as "2".
    return std::to_string(std::llround(ms));
}

// Builds a copy that differs only in the flag, so kind, message, status, broker error and inner
// exception all survive.
BrokerClientException WithNoWorkStarted(const BrokerClientException& failure) {
    return BrokerClientException(failure.Kind(), failure.what(), true, failure.Endpoint(), failure.StatusCode(),
                                 failure.BrokerError(), failure.Inner(), failure.BrokerErrorCode());
}

} // namespace

// One attempt's connection. Members go in reverse order: the authenticator's result first, then
// the server process and the pipe.
struct NamedPipeBrokerTransport::Connection {
    std::optional<Platform::LocalSocket> Pipe;
    std::optional<Platform::PeerProcess> ServerProcess;
    // Whatever the authenticator returned, with its type erased. It is only held here, so that it
    // lives until the attempt ends.
    std::shared_ptr<void> Authentication;
};

struct NamedPipeBrokerTransport::Answer {
    BrokerHttpResponse Response;
    BrokerPipeServerIdentity Server;
};

NamedPipeBrokerTransport::NamedPipeBrokerTransport(NamedPipeBrokerTransportOptions options)
    : options_(std::move(options)) {
    options_.Validate();
    pipeName_ = options_.ResolvedPipeName();
}

// Repeats SendOnce until it gives an answer to return or an error that may not be retried.
// BrokerConnectionClosedException is the only exception that leads to another attempt; the others
// leave the loop directly.
BrokerTransportResponse NamedPipeBrokerTransport::Send(const BrokerTransportRequest& request,
                                                       const CancellationToken& token) {
    // Checked once before the loop, so a malformed request fails without opening a connection.
    BrokerHttp::ValidateRequest(request);
    const std::string& path = request.Path();
    // Busy answers and closed connections share this one counter. With MaxBusyRetries at 2 there
    // are at most three attempts.
    for (std::int32_t attempt = 0;; ++attempt) {
        BrokerTimeSpan delay{};
        try {
            Answer answer = SendOnce(request, token);
            std::optional<BrokerTimeSpan> busy;
            // After the last retry busy stays empty, so the busy response itself is returned to
            // the caller instead of an error.
            if (attempt < options_.MaxBusyRetries) {
                busy = BrokerBusyRetry::GetRetryDelay(answer.Response, options_.MaxBusyRetryDelay,
                                                      Clock::Current().UtcNow());
            }
            if (!busy) {
                return BrokerTransportResponse{answer.Response.StatusCode, std::move(answer.Response.Body),
                                               answer.Server};
            }
            delay = *busy;
            if (trace_) {
                trace_("Package broker is busy; retrying " + path + " in " + Milliseconds(delay) + " ms.");
            }
        } catch (const BrokerConnectionClosedException& closed) {
            // A request that never went out may always be repeated. One that was sent might have
            // been carried out, so it is repeated only if a second run does no harm.
            if (attempt >= options_.MaxBusyRetries ||
                (closed.RequestSent() && !BrokerBusyRetry::IsSafeToResend(request))) {
                throw BrokerClientException(BrokerClientErrorKind::BrokerUnavailable,
                                            "The package broker closed the connection without responding to " + path +
                                                ".",
                                            path, std::nullopt, nullptr, closed.Inner());
            }
            delay = BrokerBusyRetry::GetDisconnectRetryDelay(attempt, options_.MaxBusyRetryDelay);
            if (trace_) {
                trace_("Package broker closed the connection without responding; retrying " + path + " in " +
                       Milliseconds(delay) + " ms.");
            }
        }
        // SendOnce has ended by now, so the pause does not hold the failed attempt's pipe open.
        Wait(delay, token);
    }
}

// Runs the authenticator as a task, so that this thread can stop waiting at the limit even if the
// authenticator ignores its token. On success the lease moves into the connection; otherwise an
// exception says whether the caller cancelled, time ran out or the server was rejected.
void NamedPipeBrokerTransport::Authenticate(const std::shared_ptr<Connection>& connection, const std::string& path,
                                            const CancellationToken& token) {
    auto limit = std::make_shared<CancellationTokenSource>(LinkedWithLimit(token, options_.ServerAuthenticatorTimeout));
    // Holds plain pointers into the connection, so the connection must outlive the authenticator.
    const BrokerPipeServerContext context{&*connection->Pipe, pipeName_, path, &*connection->ServerProcess,
                                          connection->ServerProcess->Id()};
    // The lease passes through a slot of its own rather than as the task's value: a pool thread may
    // still hold the finished task for a moment, and the lease must go with this attempt, not with it.
    struct LeaseSlot {
        std::mutex Guard;
        std::shared_ptr<void> Lease;
        std::shared_ptr<void> Take() {
            const std::lock_guard lock(Guard);
            return std::exchange(Lease, nullptr);
        }
    };
    auto slot = std::make_shared<LeaseSlot>();
    auto running = Lumapak::Core::Runtime::Run(
        [authenticator = *options_.ServerAuthenticator, context, limitToken = limit->Token(), slot] {
            // The authenticator runs before the lock is taken, so the slot is locked only while
            // the lease is stored.
            auto lease = authenticator(context, limitToken);
            const std::lock_guard lock(slot->Guard);
            slot->Lease = std::move(lease);
        });
    try {
        running.Wait(limit->Token());
    } catch (...) {
        // The outcome is read below: still running, or ended with a value or an error.
    }
    if (!running.IsCompleted()) {
        // Given up waiting: the connection stays open for the authenticator and goes when it ends.
        running.Then(
            [owned = connection, limit, slot](const Lumapak::Core::Runtime::Task<void>& ended) mutable {
                // Nobody waits for this outcome any more, so an error from it is dropped here.
                try {
                    ended.Get();
                } catch (...) {
                }
                // The lease goes before the pipe and process it was granted for, the same order as
                // in Connection.
                slot->Take().reset();
                owned.reset();
                limit.reset();
            },
            Lumapak::Core::Runtime::TaskContinuation::Synchronous);
        // Asked first because the caller's token also cancels the linked limit, and a cancellation
        // must not be reported as a timeout.
        if (token.IsCancellationRequested()) {
            ThrowCanceled(token);
        }
        throw BrokerClientException(BrokerClientErrorKind::Timeout,
                                    "Timed out verifying the package broker pipe server for " + path + ".", path);
    }
    try {
        running.Get();
        connection->Authentication = slot->Take();
    } catch (const BrokerClientException&) {
        if (token.IsCancellationRequested()) {
            ThrowCanceled(token);
        }
        // The authenticator's own BrokerClientException keeps its kind and message; SendOnce adds
        // the mark that no work was started.
        throw;
    } catch (...) {
        if (token.IsCancellationRequested()) {
            ThrowCanceled(token);
        }
        // An error thrown after the limit passed counts as a timeout, even though the task did
        // complete.
        if (limit->IsCancellationRequested()) {
            throw BrokerClientException(BrokerClientErrorKind::Timeout,
                                        "Timed out verifying the package broker pipe server for " + path + ".", path);
        }
        throw BrokerServerVerifier::Failure("the server authenticator rejected the pipe server", path,
                                            std::current_exception());
    }
}

void NamedPipeBrokerTransport::Wait(BrokerTimeSpan delay, const CancellationToken& token) {
    if (!Clock::Current().SleepFor(delay, token)) {
        ThrowCanceled(token);
    }
}

// Makes one attempt and translates its errors. The connection is local, so pipe, process handle
// and lease are released when it returns, unless an abandoned authenticator still holds a share.
NamedPipeBrokerTransport::Answer NamedPipeBrokerTransport::SendOnce(const BrokerTransportRequest& request,
                                                                    const CancellationToken& token) {
    const std::string& path = request.Path();
    // Set just before the request is written, because even a failed write may have delivered a
    // part. The handlers below pass its negation on as the promise that no work was started.
    bool writing = false;
    try {
        auto connection = std::make_shared<Connection>();
        auto& pipe = connection->Pipe;
        {
            // A pipe nobody serves yet is waited for, within the connect limit alone.
            const auto connectLimit = LinkedWithLimit(token, options_.ConnectTimeout);
            const StopTokenBridge bridge(connectLimit.Token());
            pipe = Platform::ConnectMachinePipe(pipeName_, bridge.Token());
            // An empty result means the connect token was stopped. The cancellation handler below
            // then decides between the caller's cancellation and a timeout.
            if (!pipe) {
                ThrowCanceled(connectLimit.Token());
            }
        }

        auto& process = connection->ServerProcess;
        try {
            process.emplace(PipeServerVerification::Verify(*pipe, options_.ServerServiceNames, path));
        } catch (const std::system_error&) {
            // Verify lets only a closed connection through.
            throw BrokerConnectionClosedException(false, std::current_exception());
        }
        BrokerPipeServerIdentity server;
        try {
            server = PipeServerIdentityReader::Read(*process);
        } catch (const std::exception&) {
            throw BrokerClientException(BrokerClientErrorKind::ServerAuthenticationFailed,
                                        "The package broker pipe server could not be authenticated for " + path +
                                            "; nothing was sent.",
                                        true, path, std::nullopt, nullptr, std::current_exception(), std::nullopt);
        }
        if (options_.ServerAuthenticator) {
            Authenticate(connection, path, token);
        }

        // A single limit covers the write, the flush, the head, the body and the final check for
        // extra data. It starts here, so time spent on connecting or authenticating does not count
        // against it.
        const auto responseLimit = LinkedWithLimit(token, options_.ResponseTimeout);
        PipeStream stream(*pipe);
        writing = true;
        BrokerHttp::WriteRequest(stream, request, responseLimit.Token());
        BrokerHttpResponse response = BrokerHttp::ReadResponse(
            stream, path, BrokerHttpLimits{options_.MaxResponseHeaderBytes, options_.MaxResponseBodyBytes},
            options_.IncompleteResponseErrorKind, responseLimit.Token());
        return Answer{std::move(response), server};
    } catch (const BrokerConnectionClosedException&) {
        // Passed on untouched, because Send decides whether to retry it.
        throw;
    } catch (const BrokerClientException& failure) {
        if (!writing && !failure.NoWorkStarted()) {
            throw WithNoWorkStarted(failure);
        }
        throw;
    } catch (const OperationCanceledError&) {
        // If the caller did not cancel, one of the limits must have, and that becomes a Timeout.
        if (token.IsCancellationRequested()) {
            throw;
        }
        throw BrokerClientException(BrokerClientErrorKind::Timeout,
                                    "Timed out communicating with the package broker at " + path + ".", !writing, path,
                                    std::nullopt, nullptr, std::current_exception(), std::nullopt);
    } catch (const IoError&) {
        throw BrokerClientException(BrokerClientErrorKind::BrokerUnavailable,
                                    "Unable to communicate with the package broker at " + path + ".", !writing, path,
                                    std::nullopt, nullptr, std::current_exception(), std::nullopt);
    } catch (const std::system_error& error) {
        // Only the message differs for a refused pipe; the kind stays BrokerUnavailable.
        const std::string message = error.code() == std::errc::permission_denied
                                        ? "Access to the package broker pipe was denied while calling " + path + "."
                                        : "Unable to communicate with the package broker at " + path + ".";
        throw BrokerClientException(BrokerClientErrorKind::BrokerUnavailable, message, !writing, path, std::nullopt,
                                    nullptr, std::current_exception(), std::nullopt);
    }
}

} // namespace Vestrel::Ilvane::Policy::Client
