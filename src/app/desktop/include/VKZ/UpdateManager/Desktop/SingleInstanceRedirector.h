#pragma once
// Both sides of the hand-over from a second start of the program to the first one: the client a
// second process runs once, and the listener the first process runs for its whole life. One
// connection carries one message: the arguments joined by line feeds, UTF-8, ended by the client
// closing its end. The socket is the user's alone (the private runtime folder, mode 0600); each side
// checks that the other runs as the same user before it reads or writes.

#include "Lumapak/Core/Runtime/Task.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace VKZ::UpdateManager {

class SingleInstanceRedirector {
public:
    static constexpr std::string_view PipeNamePrefix = "Lumapak_Pipe_MorvaneSolutions.VKZUpdateManager.MainInterface_";
    // Bounds the client's whole forward and the listener's read of one connection.
    static constexpr std::chrono::seconds TimeLimit{5};
    static constexpr std::chrono::milliseconds RetryPause{100};
    // A longer message is refused unread beyond this.
    static constexpr std::size_t MaxMessageBytes = 65'536;
    // Connections read at once; further clients wait in the socket's queue.
    static constexpr int MaxHandlers = 4;
    // The listener's pause after a failure before it tries again.
    static constexpr std::chrono::seconds PauseAfterFailure{1};

    using Callback = std::function<void(std::vector<std::string> arguments)>;

    // The pipe name followed by the user name, unchanged.
    static std::string BuildPipeName();
    // The local socket's name: the pipe name and the login session, like the command pipe's.
    static std::string SocketName();

    // Starts the listener thread (a call while it runs does nothing); each forwarded argument list
    // reaches `callback` on the thread `context` lives on, in the order the reads end.
    static void StartListener(QObject& context, Callback callback);
    // Stops the listener thread, ends the reads still running and waits for both, so nothing of the
    // listener outlives the window it serves or posts to it afterwards (nor runs into the process's
    // library clean-up at exit); nothing when none runs.
    static void StopListener();
    // How many connections are being read now.
    static int RunningHandlers();
    // Whether this process's listener holds its name now, so a client of it is answered.
    static bool IsListening();
    // Sends the arguments to the first instance within 5 s, retrying every 100 ms; true when the
    // whole message was written. Logs why it gave up.
    static Lumapak::Core::Runtime::Task<bool> ForwardToFirstInstanceAsync(std::vector<std::string> arguments);
    // The same, waited for.
    static bool TryForwardToFirstInstance(std::vector<std::string> arguments);

    // The message of an argument list, and the argument list of a message (split at line feeds,
    // empty entries dropped, a leading byte-order mark skipped).
    static std::string JoinMessage(const std::vector<std::string>& arguments);
    static std::vector<std::string> SplitMessage(std::string_view message);
};

} // namespace VKZ::UpdateManager
