#include "Lumapak/Platform/Process.h"

#include "StopWait.h"
#include "TextCodec.h"
#include "UniqueFd.h"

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

// Bytes of the UTF-8 sequence that starts with `lead` (decoder output is valid UTF-8).
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    return 4;
}

// UTF-16 units of valid UTF-8: one per character start, one more per four-byte sequence. Runs of
// ASCII are counted eight bytes at a time.
std::size_t CountUtf16Units(const unsigned char* data, std::size_t size) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                units += 8;
                i += 8;
                continue;
            }
        }
        units += static_cast<std::size_t>((data[i] & 0xC0) != 0x80) + static_cast<std::size_t>(data[i] >= 0xF0);
        ++i;
    }
    return units;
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
    std::string pending; // decoded, not yet handed out
    std::size_t pendingPos = 0;
    bool ended = false;

    // Moves whole characters of at most maxUnits UTF-16 units (but at least one character) from
    // pending to text; gives their units. Units never outnumber bytes, so maxUnits bytes backed up
    // to a character boundary always fit: no scan for the cut.
    std::size_t HandOut(std::string& text, std::size_t maxUnits) {
        const auto* data = reinterpret_cast<const unsigned char*>(pending.data());
        std::size_t end = pendingPos + std::min(pending.size() - pendingPos, maxUnits);
        while (end > pendingPos && end < pending.size() && (data[end] & 0xC0) == 0x80) {
            --end;
        }
        if (end == pendingPos) {
            end = pendingPos + SequenceLength(data[pendingPos]);
        }
        const std::size_t units = CountUtf16Units(data + pendingPos, end - pendingPos);
        text.append(pending, pendingPos, end - pendingPos);
        pendingPos = end;
        if (pendingPos == pending.size()) {
            pending.clear();
            pendingPos = 0;
        }
        return units;
    }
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
    for (;;) {
        if (d.pendingPos < d.pending.size()) {
            const std::size_t units = d.HandOut(text, maxUnits);
            if (unitsRead != nullptr) {
                *unitsRead = units;
            }
            return ReadStatus::Data;
        }
        if (d.ended) {
            return ReadStatus::EndOfStream;
        }
        const int fd = d.pipe.Get();
        if (fd < 0) {
            throw ProcessStateError("The stream has been closed.");
        }
        const ssize_t n = ::read(fd, d.bytes.data(), d.bytes.size());
        if (n > 0) {
            d.decoder.Decode(std::string_view(d.bytes.data(), static_cast<std::size_t>(n)), false, d.pending);
            continue;
        }
        if (n == 0) {
            d.ended = true;
            d.decoder.Decode({}, true, d.pending);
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
