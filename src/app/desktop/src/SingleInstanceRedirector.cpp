/*
 * Lets a later start of the program hand its arguments to the instance already running, over a
 * local socket. A listener thread claims the socket name, accepts connections and gives each to a
 * pool task, which reads the bytes to their end, splits them at line breaks and posts the list to
 * the UI thread. The forwarding side joins its arguments into the same form and tries again until
 * its time limit has passed. Both ends compare the peer's user with their own before any data
 * moves. One static listener holds the state, so starting and stopping act on the whole process.
 */
#include "VKZ/UpdateManager/Desktop/SingleInstanceRedirector.h"

#include "UiThread.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <QPointer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace VKZ::UpdateManager {

namespace {

namespace Runtime = Lumapak::Core::Runtime;
namespace Platform = Lumapak::Platform;
using Lumapak::Core::Logging::Logger;

// The connections being read, at most MaxHandlers.
class HandlerSlots {
public:
    // Waits for a free slot; false when the stop token fired first.
    bool Acquire(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, stop, [&] { return running_ < SingleInstanceRedirector::MaxHandlers; });
        // The wait ends with a free slot or with a stop, so the limit is tested again. A stop with
        // a slot free still takes it, and the caller then has to release it.
        if (running_ >= SingleInstanceRedirector::MaxHandlers) {
            return false;
        }
        ++running_;
        return true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // Acquire waits for a count below the limit and WaitIdle for zero on the same condition.
        // Waking one waiter could pick the one whose condition still fails and leave the other
        // asleep.
        freed_.notify_all();
    }
    // Waits until no connection is read any more.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    int running_ = 0;
};

bool SameUser(const Platform::LocalPeerIdentity& peer) {
    const auto own = Platform::CurrentUserSid();
    // When the own user cannot be determined the answer is false, so an unknown identity counts as
    // a foreign one.
    return own.has_value() && peer.UserSid == *own;
}

// Reads one connection to its end within the time limit and hands its arguments to the UI thread.
// The context is only dereferenced here while StopListener has not returned: its owner stops the
// listener before it goes, and StopListener waits for every handler.
void HandleConnection(Platform::LocalSocket socket, QPointer<QObject> context,
                      const SingleInstanceRedirector::Callback& callback, const Runtime::CancellationToken& stopping) {
    try {
        // Tested before the first read, so no bytes of another user's process enter the message.
        if (!SameUser(socket.Peer())) {
            throw Lumapak::Core::AccessError("the client runs as another user");
        }
        // Linked to the listener's token, so the reads below end at the time limit or when the
        // listener stops, whichever comes first.
        auto deadline = Runtime::CancellationTokenSource::CreateLinked(stopping);
        deadline.CancelAfter(SingleInstanceRedirector::TimeLimit);
        const Lumapak::Core::Processes::StopTokenBridge stop(deadline.Token());
        std::string message;
        std::array<std::byte, 4096> buffer{};
        for (;;) {
            const auto count = socket.Read(buffer, stop.Token());
            // No count means the read was ended early. The deadline's token fires for both causes,
            // so the listener's own token is asked to tell a stop from a timeout.
            if (!count) {
                if (stopping.IsCancellationRequested()) {
                    throw Lumapak::Core::OperationCanceledError("the listener stopped");
                }
                throw Lumapak::Core::TimeoutError("the client sent no complete message within 5 s");
            }
            // Zero bytes mark the end of the stream. The message has no length field, so the
            // sender's close is what completes it.
            if (*count == 0) {
                break;
            }
            // Tested before appending, so the message never grows past the limit. With a limit of
            // 65536 and 65000 bytes held, a chunk of 536 is still taken and one of 537 is refused.
            if (message.size() + *count > SingleInstanceRedirector::MaxMessageBytes) {
                throw Lumapak::Core::InvalidDataError("the message is longer than 65536 bytes");
            }
            message.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
        socket.Close();
        auto arguments = SingleInstanceRedirector::SplitMessage(message);
        // This runs on a pool thread, so the callback is posted instead of called. The pointer is
        // null once the context is destroyed, and the arguments are then dropped.
        if (QObject* alive = context.data()) {
            Ui::Post(alive, [callback, arguments = std::move(arguments)]() mutable {
                // The posted call runs after the outer try block has been left, so it needs its
                // own handler.
                try {
                    callback(std::move(arguments));
                } catch (const std::exception& error) {
                    Logger::Warn(error, "HandleConnection");
                }
            });
        }
    } catch (const std::exception& error) {
        // A failed connection ends here with a log entry, and the listener goes on with the next
        // client.
        Logger::Warn(std::string("SingleInstanceRedirector read error: ") + error.what(), "HandleConnection");
    }
}

struct Listener {
    // Serializes StartListener and StopListener. The loop and the handlers do not take it, so
    // StopListener can hold it while it waits for them.
    std::mutex lock;
    std::jthread thread;
    HandlerSlots slots;
    // Ends the reads still running when the listener stops; a fresh one for each start.
    std::optional<Runtime::CancellationTokenSource> stopping;
    // The handlers reading a connection now (the slots also count the one the next accept holds).
    std::atomic<int> reading{0};
    // While the loop holds the name.
    std::atomic<bool> listening{false};
};

Listener& TheListener() {
    static Listener listener;
    return listener;
}

void ListenLoop(std::stop_token stop, QPointer<QObject> context, SingleInstanceRedirector::Callback callback,
                Runtime::CancellationToken stopping) {
    auto& listener = TheListener();
    // Lives outside the loop, so a failure after the claim keeps the name. The claim is repeated
    // only while it has not succeeded.
    std::optional<Platform::LocalSocketListener> socket;
    while (!stop.stop_requested()) {
        try {
            if (!socket) {
                // A live listener of the name is never replaced; a stale socket file is.
                socket.emplace(Platform::LocalSocketListener::Claim(SingleInstanceRedirector::SocketName()));
                listener.listening = true;
            }
            // The slot is taken before the accept, so at the limit a further client stays
            // unaccepted until a handler ends.
            if (!listener.slots.Acquire(stop)) {
                break;
            }
            auto connection = socket->AcceptOne(stop);
            if (!connection) {
                // No handler will run for this slot, so it is given back here. Otherwise WaitIdle
                // would never see zero.
                listener.slots.Release();
                break;
            }
            Runtime::Run([connection = std::make_shared<Platform::LocalSocket>(std::move(*connection)), context,
                          callback, stopping, &listener]() mutable {
                Runtime::ThreadPool::BlockingScope blocking;
                ++listener.reading;
                HandleConnection(std::move(*connection), context, callback, stopping);
                --listener.reading;
                // Released last, so when StopListener's wait ends, HandleConnection has returned
                // and the reading count is already lowered.
                listener.slots.Release();
            });
        } catch (const std::exception& error) {
            Logger::Warn(std::string("SingleInstanceRedirector listener error: ") + error.what(), "StartListener");
            // A failure that repeats must not occupy a processor.
            std::mutex pause;
            // Nothing notifies this condition and its predicate stays false. It serves as a sleep
            // that the stop token can cut short.
            std::condition_variable_any never;
            std::unique_lock lock(pause);
            never.wait_for(lock, stop, SingleInstanceRedirector::PauseAfterFailure, [] { return false; });
        }
    }
    socket.reset();
    listener.listening = false;
}

} // namespace

std::string SingleInstanceRedirector::BuildPipeName() { return std::string(PipeNamePrefix) + Platform::UserName(); }

// The session number keeps two sessions of one user apart, each with its own first instance. In
// session 2 the name is the pipe name followed by ".2".
std::string SingleInstanceRedirector::SocketName() {
    return BuildPipeName() + "." + std::to_string(Platform::CurrentSessionId());
}

void SingleInstanceRedirector::StartListener(QObject& context, Callback callback) {
    auto& listener = TheListener();
    std::lock_guard lock(listener.lock);
    // A second start while the thread is set changes nothing, and the first context and callback
    // stay in use. After StopListener has joined the thread, a new start works again.
    if (listener.thread.joinable()) {
        return;
    }
    listener.stopping.emplace();
    listener.thread = std::jthread([context = QPointer<QObject>(&context), callback = std::move(callback),
                                    stopping = listener.stopping->Token()](std::stop_token stop) {
        ListenLoop(stop, context, callback, stopping);
    });
}

void SingleInstanceRedirector::StopListener() {
    auto& listener = TheListener();
    std::lock_guard lock(listener.lock);
    if (listener.thread.joinable()) {
        // The order matters. Once the loop is joined no new handler can start, so the number of
        // taken slots can only fall. Then the running reads are canceled, and the wait ends when
        // the last handler is done.
        listener.thread.request_stop();
        listener.thread.join();
        // A handler still reading would post to the context after its owner went.
        listener.stopping->Cancel();
        listener.slots.WaitIdle();
    }
}

int SingleInstanceRedirector::RunningHandlers() { return TheListener().reading.load(); }

bool SingleInstanceRedirector::IsListening() { return TheListener().listening.load(); }

Runtime::Task<bool> SingleInstanceRedirector::ForwardToFirstInstanceAsync(std::vector<std::string> arguments) {
    return Runtime::Run([arguments = std::move(arguments)] {
        Runtime::ThreadPool::BlockingScope blocking;
        Runtime::CancellationTokenSource deadline;
        deadline.CancelAfter(TimeLimit);
        const Lumapak::Core::Processes::StopTokenBridge stop(deadline.Token());
        const std::string message = JoinMessage(arguments);
        std::string lastError = "The operation was canceled.";
        // A first instance that has not claimed its name yet can still be reached by a later
        // attempt.
        while (!deadline.IsCancellationRequested()) {
            try {
                auto socket = Platform::ConnectLocalSocket(SocketName(), stop.Token());
                if (socket) {
                    // Tested before the write, so the arguments do not go to another user's
                    // process. The error is caught below and counts as one failed attempt.
                    if (!SameUser(socket->Peer())) {
                        throw Lumapak::Core::AccessError("the listener runs as another user");
                    }
                    // Closing after a full write tells the reader that the message is complete.
                    // True means the bytes were handed over, not that the callback has run.
                    if (socket->Write(std::as_bytes(std::span(message)), stop.Token())) {
                        socket->Close();
                        return true;
                    }
                }
                // When the time ran out during the attempt, the reason noted by an earlier one is
                // kept for the log.
                if (deadline.IsCancellationRequested()) {
                    break;
                }
                lastError = "No first instance is listening.";
            } catch (const std::exception& error) {
                lastError = error.what();
            }
            if (!Runtime::Clock::Current().SleepFor(RetryPause, deadline.Token())) {
                break;
            }
        }
        Logger::Add("Could not forward args to first instance: " + lastError, Lumapak::Core::Logging::LevelWarn,
                    "ForwardToFirstInstanceAsync");
        return false;
    });
}

// Blocks the calling thread until the forwarding has ended, and turns an exception into false so
// the caller has one kind of failure to handle.
bool SingleInstanceRedirector::TryForwardToFirstInstance(std::vector<std::string> arguments) {
    try {
        return ForwardToFirstInstanceAsync(std::move(arguments)).Get();
    } catch (const std::exception& error) {
        Logger::Warn(error, "TryForwardToFirstInstance");
        return false;
    }
}

// Puts a line break between arguments and none after the last, so "a" and "b" become "a\nb". An
// empty list gives an empty message, which SplitMessage turns back into an empty list.
std::string SingleInstanceRedirector::JoinMessage(const std::vector<std::string>& arguments) {
    std::string message;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            message += '\n';
        }
        message += arguments[i];
    }
    return message;
}

std::vector<std::string> SingleInstanceRedirector::SplitMessage(std::string_view message) {
    // A UTF-8 byte order mark would otherwise become part of the first argument.
    if (message.starts_with("\xEF\xBB\xBF")) {
        message.remove_prefix(3);
    }
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= message.size()) {
        // A search without a hit is clamped to the message's length, so the last piece needs no
        // line break. For "a\n\nb" the pieces are 0 to 1, the empty 2 to 2, which is skipped, and
        // 3 to 4; start then becomes 5, past the size of 4, and the loop ends.
        const auto end = std::min(message.find('\n', start), message.size());
        if (end > start) {
            arguments.emplace_back(message.substr(start, end - start));
        }
        start = end + 1;
    }
    return arguments;
}

} // namespace VKZ::UpdateManager
