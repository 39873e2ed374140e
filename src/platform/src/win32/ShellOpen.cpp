#include "src/SystemShellOpen.h"

#include "src/win32/Process/ProcessAdoption.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <objbase.h>
#include <shellapi.h>

#include <system_error>

// The shell's default verb, as a double-click would open the file: it also asks for elevation
// when the file's manifest wants it, which a plain process start refuses.

namespace Lumapak::Platform::Detail {

std::shared_ptr<Process> SystemShellOpen(const std::filesystem::path& file) {
    // The shell may hand the verb to COM objects; it wants an apartment on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring name = file.native();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle is kept, and the call returns only once the start is done.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = name.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&info);
    const DWORD cause = GetLastError();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (!started) {
        throw std::system_error(detail::Win32Error(cause), "the shell could not open the file");
    }
    if (info.hProcess == nullptr) {
        return nullptr;
    }
    return detail::ProcessAdoption::Adopt(info.hProcess);
}

} // namespace Lumapak::Platform::Detail
