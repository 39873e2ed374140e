#pragma once
// One pointer per thread with a release call that runs when the thread ends. It stands in for a
// thread_local object with a destructor: the Windows toolchain runs those destructors over storage it
// has already freed, while the system's own thread-exit call hands the release its pointer directly.

#include <memory>
#include <utility>

namespace Lumapak::Platform {

class ThreadSlot {
public:
    using Release = void (*)(void* value) noexcept;

    // A new slot whose non-null values go to `release` when their thread ends (not for a thread that
    // is still running when the process exits). Raises std::system_error when the system has no slot
    // left. A slot lives as long as the process: it is kept in an object with static storage.
    explicit ThreadSlot(Release release);

    // The calling thread's value; null until it sets one.
    void* Get() const noexcept;
    // Sets the calling thread's value; the previous one is not released. Raises std::system_error
    // when the system cannot store it.
    void Set(void* value);

private:
    unsigned long key_ = 0;
};

// Each thread's own T, made on the thread's first Get and deleted when the thread ends. Keep one in a
// function's static: `static PerThread<T> cache; cache.Get()`.
template <class T> class PerThread {
public:
    PerThread() : slot_([](void* value) noexcept { delete static_cast<T*>(value); }) {}

    // The calling thread's T; the first call on a thread makes it with `make()` (a std::unique_ptr<T>,
    // or a T), whose exception passes on and leaves nothing set.
    template <class Make> T& Get(Make&& make) {
        if (void* value = slot_.Get()) {
            return *static_cast<T*>(value);
        }
        std::unique_ptr<T> made = Wrap(std::forward<Make>(make)());
        slot_.Set(made.get());
        return *made.release();
    }
    T& Get() {
        return Get([] { return std::make_unique<T>(); });
    }

private:
    static std::unique_ptr<T> Wrap(std::unique_ptr<T> made) { return made; }
    static std::unique_ptr<T> Wrap(T&& made) { return std::make_unique<T>(std::move(made)); }

    ThreadSlot slot_;
};

} // namespace Lumapak::Platform
