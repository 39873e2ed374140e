#pragma once
// The object a static front uses in place of its process-wide one, and the scope that puts it
// there. A front keeps one OverrideSlot; its Scoped...Override type derives from ScopedOverride,
// so overrides end in reverse order. The overriding object must outlive its scope.

#include <atomic>

namespace Lumapak::Core::Runtime {

template <class T> class OverrideSlot {
public:
    // The overriding object, or null while the front uses its own.
    T* Get() const noexcept { return current_.load(std::memory_order_acquire); }
    // Puts `value` (null: none) in place and gives what was there.
    T* Exchange(T* value) noexcept { return current_.exchange(value, std::memory_order_acq_rel); }

private:
    std::atomic<T*> current_{nullptr};
};

template <class T> class ScopedOverride {
public:
    ScopedOverride(OverrideSlot<T>& slot, T& value) : slot_(slot), previous_(slot.Exchange(&value)) {}
    ~ScopedOverride() { slot_.Exchange(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    OverrideSlot<T>& slot_;
    T* previous_;
};

} // namespace Lumapak::Core::Runtime
