#include "Lumapak/Platform/DataProtection.h"

#include "src/win32/WindowsApi.h"
#include <dpapi.h>
#include <wincrypt.h>

#include <system_error>

namespace Lumapak::Platform {

namespace {

[[noreturn]] void Fail(int code, const char* what) { throw std::system_error(code, WindowsErrorCategory(), what); }

} // namespace

std::string SystemDataProtection::Unprotect(std::string_view protectedBytes, std::string_view entropy) const {
    if (protectedBytes.size() > MAXDWORD || entropy.size() > MAXDWORD) {
        Fail(WindowsErrorInvalidData, "CryptUnprotectData failed");
    }
    // The system's blobs are taken as mutable; nothing is written through them.
    DATA_BLOB input{static_cast<DWORD>(protectedBytes.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(protectedBytes.data()))};
    DATA_BLOB optional{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB output{};
    // No prompt: a protected text that would ask the user fails instead.
    if (!CryptUnprotectData(&input, nullptr, entropy.empty() ? nullptr : &optional, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        Fail(static_cast<int>(GetLastError()), "CryptUnprotectData failed");
    }
    std::string clear(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return clear;
}

} // namespace Lumapak::Platform
