#include "Lumapak/Platform/Process.h"

#include "../UniqueFd.h"
#include "PendingText.h"
#include "StopWait.h"
#include "TextCodec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace Lumapak::Platform {

using detail::StopWaker;
using detail::UniqueFd;

namespace {

void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot configure a pipe");
    }
}

constexpr std::size_t kReadSize = 64 * 1024;

// Raised SIGPIPE of a write to a closed pipe is taken back on this thread, so that a child that
// stopped reading cannot end this process.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &old_);
    }
    ~SigpipeBlock() {
        if (raised_ && !wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void Raised() { raised_ = true; }

private:
    sigset_t old_{};
    bool wasPending_ = false;
    bool raised_ = false;
};

} // namespace

// --- Output ----------------------------------------------------------------------------------

struct ProcessOutputReader::Impl {
    Impl(int fd, std::string_view encoding) : pipe(fd), decoder(encoding) {}
    UniqueFd pipe;
    detail::TextDecoder decoder;
    StopWaker waker;
    std::array<char, kReadSize> bytes{};
    detail::PendingText pending;
    bool ended = false;
    bool drained = false; // the last read emptied the pipe
};

ProcessOutputReader::ProcessOutputReader(int fd, std::string_view encoding) {
    UniqueFd owned(fd);
    MakeNonBlocking(fd);
    impl_ = std::make_unique<Impl>(owned.Release(), encoding);
}

ProcessOutputReader::~ProcessOutputReader() = default;

ReadStatus ProcessOutputReader::Read(std::string& text, std::size_t maxUnits, std::stop_token stop,
                                     std::size_t* unitsRead) {
    auto& d = *impl_;
    if (maxUnits == 0) {
        throw std::invalid_argument("A read needs room for at least one character.");
    }
    const auto handOut = [unitsRead](std::size_t units) {
        if (unitsRead != nullptr) {
            *unitsRead = units;
        }
        return ReadStatus::Data;
    };
    // UTF-8 gives at most one unit per byte (and one more for a character begun by the read
    // before), so reading no more bytes than there is room for decodes straight into text and
    // rarely leaves anything over. Other encodings may need more bytes per unit.
    const std::size_t readSize = d.decoder.IsUtf8() ? std::min(maxUnits, kReadSize) : kReadSize;
    for (;;) {
        if (!d.pending.Empty()) {
            return handOut(d.pending.HandOut(text, maxUnits));
        }
        if (d.ended) {
            return ReadStatus::EndOfStream;
        }
        const int fd = d.pipe.Get();
        if (fd < 0) {
            throw ProcessStateError("The stream has been closed.");
        }
        // After a read that emptied the pipe, waiting first saves a read that would find nothing.
        if (d.drained && !stop.stop_requested() && d.waker.Wait(fd, POLLIN, stop) == StopWaker::Ready::Stopped) {
            return ReadStatus::Stopped;
        }
        const ssize_t n = ::read(fd, d.bytes.data(), readSize);
        d.drained = n > 0 && static_cast<std::size_t>(n) < readSize;
        if (n >= 0) {
            d.ended = n == 0;
            const std::size_t start = text.size();
            const std::size_t units =
                d.decoder.Decode(std::string_view(d.bytes.data(), static_cast<std::size_t>(n)), d.ended, text);
            if (units > 0) {
                return handOut(d.pending.Bound(text, start, units, maxUnits));
            }
            // Only the start of a character or of a byte-order mark so far.
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            throw std::system_error(errno, std::generic_category(), "Cannot read the output of a process");
        }
        if (d.waker.Wait(fd, POLLIN, stop) == StopWaker::Ready::Stopped) {
            return ReadStatus::Stopped;
        }
    }
}

void ProcessOutputReader::Close() { impl_->pipe.Reset(); }

// --- Input -----------------------------------------------------------------------------------

struct ProcessInputWriter::Impl {
    Impl(int fd, std::string_view encoding) : pipe(fd), encoder(encoding) {}
    UniqueFd pipe;
    detail::TextEncoder encoder;
    StopWaker waker;
};

ProcessInputWriter::ProcessInputWriter(int fd, std::string_view encoding) {
    UniqueFd owned(fd);
    MakeNonBlocking(fd);
    impl_ = std::make_unique<Impl>(owned.Release(), encoding);
}

ProcessInputWriter::~ProcessInputWriter() = default;

bool ProcessInputWriter::Write(std::string_view text, std::stop_token stop) {
    auto& d = *impl_;
    const int fd = d.pipe.Get();
    if (fd < 0) {
        throw ProcessStateError("The standard input has been closed.");
    }
    const std::string bytes = d.encoder.Encode(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = 0;
        int error = 0;
        {
            SigpipeBlock block;
            n = ::write(fd, bytes.data() + done, bytes.size() - done);
            error = errno;
            if (n < 0 && error == EPIPE) {
                block.Raised();
            }
        }
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            throw std::system_error(error, std::generic_category(), "Cannot write to the input of a process");
        }
        if (d.waker.Wait(fd, POLLOUT, stop) == StopWaker::Ready::Stopped) {
            return false;
        }
    }
    return true;
}

void ProcessInputWriter::Close() { impl_->pipe.Reset(); }

bool ProcessInputWriter::IsClosed() const { return !impl_->pipe; }

} // namespace Lumapak::Platform
