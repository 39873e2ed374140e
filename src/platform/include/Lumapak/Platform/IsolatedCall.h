#pragma once
// Runs work that may crash (a library reading untrusted files) in a child process, so a crash ends
// only the child: on Linux a forked copy of this process, on Windows, where no process can be
// copied, a new run of this program's own executable in a job object of its own.
//
// The child finds the work by its name, so a work is a plain function registered under a name by
// a static IsolatedWorkRegistration in the file that defines it; it gets all it needs as its input
// and hands back all it has to say as its answer. On Windows the child runs the work while the
// program is still being set up, when its registration is made, and ends there: the work may use
// only what it sets up itself and function-local statics, never a global object of another file.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// Takes the input bytes, gives the answer bytes; may raise (the call then has no answer).
using IsolatedWork = std::string (*)(std::string_view input);

class IsolatedWorkRegistration {
public:
    // Registers `work` under `name`, which no other work has. In the child started for this work,
    // runs it at once and ends the process.
    IsolatedWorkRegistration(std::string_view name, IsolatedWork work);
};

// Runs the work registered as `workName` with `input` in a child and returns the answer it gave
// back. Nothing when the child crashed, the work raised, the answer was larger than
// `maxAnswerBytes`, or the child did not end within `limit` (it is then killed with all it
// started). Raises std::invalid_argument for a name no work is registered under, and
// std::system_error when no child can be made.
std::optional<std::string> RunIsolated(std::string_view workName, std::string_view input, std::size_t maxAnswerBytes,
                                       std::chrono::milliseconds limit);

} // namespace Lumapak::Platform
