#include "src/win32/Process/ChildPipes.h"

#include "src/win32/WideText.h"

#include <atomic>
#include <string>
#include <system_error>

namespace Lumapak::Platform::detail {

namespace {

// As on Linux: a child that writes much hands it over in fewer, larger pieces.
constexpr DWORD kPipeBufferSize = 256 * 1024;

} // namespace

ChildPipe MakeChildPipe(PipeDirection direction) {
    // Anonymous pipes cannot be used overlapped; a named one with a name no one else uses, which
    // takes a single client and refuses remote ones, stands in for one.
    static std::atomic<unsigned long long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\vkz-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    const bool toChild = direction == PipeDirection::ToChild;
    const DWORD openMode =
        (toChild ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    ChildPipe pipe;
    pipe.own = UniqueHandle(CreateNamedPipeW(
        name.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBufferSize, kPipeBufferSize, 0, nullptr));
    if (!pipe.own) {
        throw std::system_error(LastError(), "Cannot create a pipe");
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe.child = UniqueHandle(CreateFileW(name.c_str(), toChild ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.child) {
        throw std::system_error(LastError(), "Cannot create a pipe");
    }
    return pipe;
}

} // namespace Lumapak::Platform::detail
