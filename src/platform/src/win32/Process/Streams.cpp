/*
 * Reads a child process's output as text and writes text to its input, with waits that a stop
 * token can break off. Both classes send their system calls through Transfer, which starts an
 * overlapped call, waits for its event or the stop, and reports the outcome with the byte count.
 * Reading goes from the pipe through the decoder into the caller's text, and `pending` keeps
 * decoded text for a later Read. Writing encodes the whole text first and then sends it in pieces.
 * The event in Impl is reused by successive transfers, so one object can run just one transfer at
 * a time.
 */
#include "Lumapak/Platform/Process.h"

#include "src/Process/PendingText.h"
#include "src/Process/TextCodec.h"
#include "src/win32/UniqueHandle.h"
#include "src/win32/WaitOrStop.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

namespace Lumapak::Platform {

using detail::UniqueHandle;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

UniqueHandle MakeEvent() {
    // Manual-reset and unsignalled at first. The event stays set after WaitOrStop has seen it, so
    // the GetOverlappedResult that follows, which may wait on the same event, does not block.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        throw std::system_error(detail::LastError(), "Cannot make an event");
    }
    return event;
}

// A pipe reports ERROR_BROKEN_PIPE once its writing side is closed, a file ERROR_HANDLE_EOF at its
// end; Read takes both as the end of the stream and not as a failure.
bool IsPipeEnd(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF; }

// One overlapped transfer on a handle that a stop request may give up. The handle may also be an
// ordinary one; the transfer then simply runs to its end.
class Transfer {
public:
    // The event is borrowed: it must outlive the Transfer and have no other transfer using it.
    explicit Transfer(HANDLE done) : done_(done) {}

    enum class Result { Done, Stopped, Failed };
    // Runs the call (ReadFile or WriteFile with the overlapped block) and waits for it or the
    // stop; `bytes` gets what was moved (also when stopped: a part may have gone through). On
    // Failed, `error` holds the system's error.
    template <typename Call>
    Result Run(HANDLE handle, Call call, const std::stop_token& stop, DWORD& bytes, DWORD& error) {
        bytes = 0;
        error = 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done_;
        ResetEvent(done_);
        if (call(&overlapped)) {
            // An immediate success still goes through GetOverlappedResult, because the callers
            // pass no byte counter to ReadFile or WriteFile and the count has to come from there.
            return Finish(handle, overlapped, bytes, error);
        }
        error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return Result::Failed;
        }
        if (detail::WaitOrStop(&done_, 1, INFINITE, stop) == detail::kWaitStopped) {
            CancelIoEx(handle, &overlapped);
            // Waits even after the cancel: until the transfer has really ended, the system may
            // still write to `overlapped`, which lives on this stack frame, and use the caller's
            // buffer.
            if (!GetOverlappedResult(handle, &overlapped, &bytes, TRUE)) {
                error = GetLastError();
                return error == ERROR_OPERATION_ABORTED ? Result::Stopped : Result::Failed;
            }
            // The transfer can finish before the cancel reaches it. Bytes that moved count as
            // Done, so that Read does not drop them; Write notices the stop at the top of its
            // loop.
            return bytes > 0 ? Result::Done : Result::Stopped;
        }
        return Finish(handle, overlapped, bytes, error);
    }

private:
    static Result Finish(HANDLE handle, OVERLAPPED& overlapped, DWORD& bytes, DWORD& error) {
        if (GetOverlappedResult(handle, &overlapped, &bytes, TRUE)) {
            error = 0;
            return Result::Done;
        }
        error = GetLastError();
        return Result::Failed;
    }

    HANDLE done_;
};

} // namespace

// --- Output ----------------------------------------------------------------------------------

struct ProcessOutputReader::Impl {
    Impl(HANDLE handle, std::string_view encoding) : pipe(handle), decoder(encoding) {}
    UniqueHandle pipe;
    detail::TextDecoder decoder;
    UniqueHandle done = MakeEvent();
    std::array<char, kReadSize> bytes{};
    detail::PendingText pending;
    // Set once the pipe has reported its end; after that Read hands out what is pending and does
    // not touch the pipe again.
    bool ended = false;
};

ProcessOutputReader::ProcessOutputReader(NativeHandle fd, std::string_view encoding) {
    UniqueHandle owned(detail::ToHandle(fd));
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
    // A UTF-8 read asks for no more bytes than the caller wants units: with maxUnits 100 it reads
    // at most 100 bytes. Other encodings read up to 64 KiB and leave the limit to `pending`.
    const std::size_t readSize = d.decoder.IsUtf8() ? std::min(maxUnits, kReadSize) : kReadSize;
    Transfer transfer(d.done.Get());
    for (;;) {
        // Pending text comes before the checks for the end and for a closed pipe, so text already
        // decoded is still delivered after either.
        if (!d.pending.Empty()) {
            return handOut(d.pending.HandOut(text, maxUnits));
        }
        if (d.ended) {
            return ReadStatus::EndOfStream;
        }
        if (!d.pipe) {
            throw ProcessStateError("The stream has been closed.");
        }
        const HANDLE pipe = d.pipe.Get();
        // A stop already requested still hands out what the pipe holds now.
        if (stop.stop_requested()) {
            DWORD available = 0;
            // With nothing waiting the read would block, so the stop wins here. If the peek itself
            // fails, the read below goes ahead and reports the end or the error.
            if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
                return ReadStatus::Stopped;
            }
        }
        DWORD count = 0;
        DWORD error = 0;
        const auto result = transfer.Run(
            pipe,
            [&](OVERLAPPED* overlapped) {
                return ReadFile(pipe, d.bytes.data(), static_cast<DWORD>(readSize), nullptr, overlapped) != FALSE;
            },
            stop, count, error);
        if (result == Transfer::Result::Stopped) {
            return ReadStatus::Stopped;
        }
        if (result == Transfer::Result::Failed) {
            if (!IsPipeEnd(error)) {
                throw std::system_error(detail::Win32Error(error), "Cannot read the output of a process");
            }
            // The end still passes through the decoder, with no bytes and `ended` set, so that it
            // can deal with an incomplete character left from earlier reads.
            count = 0;
            d.ended = true;
        } else if (count == 0) {
            // A zero-byte message from the writer, not the end of the stream.
            continue;
        }
        const std::size_t start = text.size();
        const std::size_t units = d.decoder.Decode(std::string_view(d.bytes.data(), count), d.ended, text);
        // No units can come out when the bytes end inside a character; the loop then reads on, or
        // returns EndOfStream if the end was reached.
        if (units > 0) {
            return handOut(d.pending.Bound(text, start, units, maxUnits));
        }
    }
}

void ProcessOutputReader::Close() { impl_->pipe.Reset(); }

// --- Input -----------------------------------------------------------------------------------

struct ProcessInputWriter::Impl {
    Impl(HANDLE handle, std::string_view encoding) : pipe(handle), encoder(encoding) {}
    UniqueHandle pipe;
    detail::TextEncoder encoder;
    UniqueHandle done = MakeEvent();
};

ProcessInputWriter::ProcessInputWriter(NativeHandle fd, std::string_view encoding) {
    UniqueHandle owned(detail::ToHandle(fd));
    impl_ = std::make_unique<Impl>(owned.Release(), encoding);
}

ProcessInputWriter::~ProcessInputWriter() = default;

// Returns true once all bytes are written and false on a stop, when a part of the text may already
// have gone out.
bool ProcessInputWriter::Write(std::string_view text, std::stop_token stop) {
    auto& d = *impl_;
    if (!d.pipe) {
        throw ProcessStateError("The standard input has been closed.");
    }
    const HANDLE pipe = d.pipe.Get();
    const std::string bytes = d.encoder.Encode(text);
    Transfer transfer(d.done.Get());
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (stop.stop_requested()) {
            return false;
        }
        // Pieces of at most 1 MiB keep the size within a DWORD and let a stop take effect between
        // them: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 20));
        DWORD written = 0;
        DWORD error = 0;
        const auto result = transfer.Run(
            pipe,
            [&](OVERLAPPED* overlapped) {
                return WriteFile(pipe, bytes.data() + done, size, nullptr, overlapped) != FALSE;
            },
            stop, written, error);
        done += written;
        if (result == Transfer::Result::Stopped) {
            return false;
        }
        if (result == Transfer::Result::Failed) {
            // The reader is gone: the child closed its input or ended.
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
                // Three system errors become the one portable broken_pipe code, so callers can
                // recognise a vanished reader without knowing Windows error numbers.
                throw std::system_error(std::make_error_code(std::errc::broken_pipe),
                                        "Cannot write to the input of a process");
            }
            throw std::system_error(detail::Win32Error(error), "Cannot write to the input of a process");
        }
    }
    return true;
}

void ProcessInputWriter::Close() { impl_->pipe.Reset(); }

bool ProcessInputWriter::IsClosed() const { return !impl_->pipe; }

} // namespace Lumapak::Platform
