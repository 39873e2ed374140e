/*
 * Keeps one pointer per thread under an index that the constructor allocates and Get and Set then
 * use; a failed allocation or store throws std::system_error with the Win32 code.
 */
#include "Lumapak/Platform/ThreadSlot.h"

#include "WindowsApi.h"

#include <system_error>

namespace Lumapak::Platform {

static_assert(sizeof(DWORD) <= sizeof(unsigned long));

// Fiber-local storage: its callback gets each thread's value when the thread ends.
ThreadSlot::ThreadSlot(Release release) {
    const DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(release));
    if (index == FLS_OUT_OF_INDEXES) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "FlsAlloc");
    }
    key_ = index;
}

// Null on a thread that has not called Set yet.
void* ThreadSlot::Get() const noexcept { return FlsGetValue(static_cast<DWORD>(key_)); }

void ThreadSlot::Set(void* value) {
    if (!FlsSetValue(static_cast<DWORD>(key_), value)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "FlsSetValue");
    }
}

} // namespace Lumapak::Platform
