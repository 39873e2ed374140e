/*
 * Sends whatever is written to standard output to standard error for the object's life, both
 * through the descriptor and through std::cout, while SavedOutput still reaches the real output.
 */
#include "Lumapak/Platform/StandardOutputRedirect.h"

#include "PendingOutputBuffer.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Lumapak::Platform {

// Members are destroyed from the last up: the stream before its buffer, and the descriptor that
// the buffer writes to last.
struct StandardOutputRedirect::State {
    detail::UniqueFd saved;
    std::streambuf* previousCout = nullptr;
    std::unique_ptr<Detail::PendingOutputBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

StandardOutputRedirect::StandardOutputRedirect() : state_(new State) {
    // Text buffered so far belongs to the real output, so it must leave before the descriptor
    // changes.
    std::cout.flush();
    std::fflush(stdout);
    // The copy gets number 3 or higher, clear of the standard streams, and is not inherited by
    // started programs.
    state_->saved.Reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!state_->saved) {
        throw std::system_error(errno, std::generic_category(), "dup of standard output");
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw std::system_error(errno, std::generic_category(), "dup2 of standard error");
    }
    state_->buffer = std::make_unique<Detail::PendingOutputBuffer>(
        [fd = state_->saved.Get()](const char* data, std::size_t size) -> std::ptrdiff_t {
            const auto wrote = ::write(fd, data, size);
            // An interrupted write is reported as zero bytes taken, not as an error.
            return wrote < 0 && errno == EINTR ? 0 : wrote;
        });
    state_->stream = std::make_unique<std::ostream>(state_->buffer.get());
    state_->previousCout = std::cout.rdbuf(std::cerr.rdbuf());
}

StandardOutputRedirect::~StandardOutputRedirect() {
    state_->stream->flush();
    // Redirected text still in buffers must go out before dup2 restores the descriptor, or it
    // would land in the real output.
    std::cout.flush();
    std::fflush(stdout);
    std::cout.rdbuf(state_->previousCout);
    (void)::dup2(state_->saved.Get(), STDOUT_FILENO);
}

std::ostream& StandardOutputRedirect::SavedOutput() noexcept { return *state_->stream; }

} // namespace Lumapak::Platform
