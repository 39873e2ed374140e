#pragma once
// Standard output set aside while a console command runs: whatever the program and the tools it
// runs write to standard output meanwhile lands on standard error, and only the holder writes to
// the standard output the program started with.

#include <memory>
#include <ostream>

namespace Lumapak::Platform {

class StandardOutputRedirect {
public:
    // Flushes std::cout and C's stdout, keeps a duplicate of descriptor 1 as the saved standard
    // output, then points descriptor 1 at standard error and std::cout at std::cerr's buffer.
    // Raises std::system_error when the system refuses; nothing is changed then.
    StandardOutputRedirect();
    // Flushes everything written meanwhile and puts descriptor 1 and std::cout back.
    ~StandardOutputRedirect();
    StandardOutputRedirect(const StandardOutputRedirect&) = delete;
    StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

    // A stream to the saved standard output; written through at each flush.
    std::ostream& SavedOutput() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Lumapak::Platform
