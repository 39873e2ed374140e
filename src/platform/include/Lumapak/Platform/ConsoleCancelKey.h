#pragma once
// The console's cancel key (Ctrl+C), the console cancel-key event's stand-in: on Linux the SIGINT
// the terminal sends. While a handler lives the key does not end the process; it calls the
// handler's callback instead.

#include <functional>
#include <memory>

namespace Lumapak::Platform {

class ConsoleCancelKeyHandler {
public:
    // From here on each cancel key press calls onCancelKey on a thread of the handler's own (never
    // inside the signal), one call after another. One handler at a time per process: a second one
    // while this lives raises std::logic_error; a failure of the system raises std::system_error.
    explicit ConsoleCancelKeyHandler(std::function<void()> onCancelKey);
    // Puts the key's previous meaning back, then waits for a running callback to return.
    ~ConsoleCancelKeyHandler();
    ConsoleCancelKeyHandler(const ConsoleCancelKeyHandler&) = delete;
    ConsoleCancelKeyHandler& operator=(const ConsoleCancelKeyHandler&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Lumapak::Platform
