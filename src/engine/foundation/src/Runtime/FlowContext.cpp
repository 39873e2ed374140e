#include "Lumapak/Core/Runtime/FlowContext.h"

#include "Lumapak/Platform/ThreadSlot.h"

#include <algorithm>
#include <atomic>

namespace Lumapak::Core::Runtime {

std::shared_ptr<const FlowContext::Slots>& FlowContext::CurrentSlots() {
    static Platform::PerThread<std::shared_ptr<const Slots>> current;
    return current.Get();
}

FlowContext FlowContext::Current() { return FlowContext(CurrentSlots()); }

FlowContext::Installed::Installed(const FlowContext& context)
    : previous_(std::exchange(CurrentSlots(), context.slots_)) {}

FlowContext::Installed::~Installed() { CurrentSlots() = std::move(previous_); }

std::uint64_t FlowContext::NewSlotId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<const void> FlowContext::CurrentValue(std::uint64_t id) {
    const auto& slots = CurrentSlots();
    if (!slots) {
        return nullptr;
    }
    const auto it = std::lower_bound(slots->begin(), slots->end(), id,
                                     [](const Slot& slot, std::uint64_t key) { return slot.id < key; });
    return it != slots->end() && it->id == id ? it->value : nullptr;
}

std::shared_ptr<const void> FlowContext::SetCurrentValue(std::uint64_t id, std::shared_ptr<const void> value) {
    auto& current = CurrentSlots();
    // Copy on write: snapshots that other flows captured stay as they were.
    auto next = current ? std::make_shared<Slots>(*current) : std::make_shared<Slots>();
    const auto it = std::lower_bound(next->begin(), next->end(), id,
                                     [](const Slot& slot, std::uint64_t key) { return slot.id < key; });
    std::shared_ptr<const void> old;
    if (it != next->end() && it->id == id) {
        old = std::move(it->value);
        if (value) {
            it->value = std::move(value);
        } else {
            next->erase(it);
        }
    } else if (value) {
        next->insert(it, Slot{id, std::move(value)});
    }
    current = next->empty() ? nullptr : std::shared_ptr<const Slots>(std::move(next));
    return old;
}

} // namespace Lumapak::Core::Runtime
