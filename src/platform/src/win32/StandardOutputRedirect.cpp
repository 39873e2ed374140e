#include "Lumapak/Platform/StandardOutputRedirect.h"

#include "src/PendingOutputBuffer.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include <io.h>

namespace Lumapak::Platform {

struct StandardOutputRedirect::State {
    // A duplicate of the C runtime's descriptor 1 as it was. The tools started meanwhile inherit the
    // system's standard output handle, the program's own writes go through the runtime's descriptor,
    // so both are pointed at standard error.
    int savedDescriptor = -1;
    std::streambuf* previousCout = nullptr;
    std::unique_ptr<Detail::PendingOutputBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

StandardOutputRedirect::StandardOutputRedirect() : state_(new State) {
    std::cout.flush();
    std::fflush(stdout);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    state_->savedDescriptor = _dup(1);
    if (state_->savedDescriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "dup of standard output");
    }
    if (_dup2(2, 1) != 0) {
        const int cause = errno;
        _close(state_->savedDescriptor);
        throw std::system_error(cause, std::generic_category(), "dup2 of standard error");
    }
    if (!SetStdHandle(STD_OUTPUT_HANDLE, error)) {
        const auto cause = detail::LastError();
        _dup2(state_->savedDescriptor, 1);
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        _close(state_->savedDescriptor);
        throw std::system_error(cause, "SetStdHandle");
    }
    // The saved descriptor owns a duplicate of the original handle; it stays open until the end.
    const auto saved = reinterpret_cast<HANDLE>(_get_osfhandle(state_->savedDescriptor));
    state_->buffer =
        std::make_unique<Detail::PendingOutputBuffer>([saved](const char* data, std::size_t size) -> std::ptrdiff_t {
            DWORD wrote = 0;
            if (!WriteFile(saved, data, size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size), &wrote, nullptr)) {
                return -1;
            }
            return static_cast<std::ptrdiff_t>(wrote);
        });
    state_->stream = std::make_unique<std::ostream>(state_->buffer.get());
    state_->previousCout = std::cout.rdbuf(std::cerr.rdbuf());
}

StandardOutputRedirect::~StandardOutputRedirect() {
    state_->stream->flush();
    std::cout.flush();
    std::fflush(stdout);
    std::cout.rdbuf(state_->previousCout);
    // Descriptor 1's first handle was closed by the redirect; its restored one is a new duplicate.
    (void)_dup2(state_->savedDescriptor, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    state_->stream.reset();
    state_->buffer.reset();
    _close(state_->savedDescriptor);
}

std::ostream& StandardOutputRedirect::SavedOutput() noexcept { return *state_->stream; }

} // namespace Lumapak::Platform
