/*
 * Loads a library at the first Symbol call and looks names up in it; the outcome of that one
 * attempt is kept for later calls.
 */
#include "SharedLibrary.h"

#include <mutex>

#include <dlfcn.h>

namespace Lumapak::Platform::Detail {

namespace {
std::mutex& OpenLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

void SharedLibrary::Open() noexcept {
    std::scoped_lock lock(OpenLock());
    if (opened_) {
        return;
    }
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : std::string(soname_) + " could not be loaded";
    }
    // Set after a failure too, which makes the failure final.
    opened_ = true;
}

void* SharedLibrary::Symbol(const char* name) noexcept {
    Open();
    // Once Open has returned, handle_ no longer changes, so it is read without the lock.
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

std::string SharedLibrary::LoadError() const {
    std::scoped_lock lock(OpenLock());
    return error_;
}

} // namespace Lumapak::Platform::Detail
