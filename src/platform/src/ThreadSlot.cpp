#include "Lumapak/Platform/ThreadSlot.h"

#include <pthread.h>

#include <system_error>

namespace Lumapak::Platform {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

ThreadSlot::ThreadSlot(Release release) {
    pthread_key_t key{};
    if (const int rc = pthread_key_create(&key, release); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_key_create");
    }
    key_ = static_cast<unsigned long>(key);
}

void* ThreadSlot::Get() const noexcept { return pthread_getspecific(static_cast<pthread_key_t>(key_)); }

void ThreadSlot::Set(void* value) {
    if (const int rc = pthread_setspecific(static_cast<pthread_key_t>(key_), value); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_setspecific");
    }
}

} // namespace Lumapak::Platform
