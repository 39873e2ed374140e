#pragma once
// State that follows the asynchronous flow. A FlowContext is an immutable snapshot of every
// FlowLocal's value. Each thread has a current context; Run() (tasks, continuations) captures the
// starter's context and installs it on the worker for that work only. A FlowScope changes a value
// for the current flow by installing a new snapshot, so the change is seen by the work this flow
// starts afterwards, never by the flow that started this one, nor by sibling flows.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Lumapak::Core::Runtime {

class FlowContext {
public:
    // The empty context: every FlowLocal reads its default.
    FlowContext() = default;

    // The current thread's context.
    static FlowContext Current();

    // Runs the callable with this context as the current one, then restores the previous context.
    template <class F> decltype(auto) Run(F&& callable) const {
        Installed installed(*this);
        return std::forward<F>(callable)();
    }

private:
    template <class T> friend class FlowLocal;
    template <class T> friend class FlowScope;

    struct Slot {
        std::uint64_t id;
        std::shared_ptr<const void> value;
    };
    using Slots = std::vector<Slot>; // sorted by id

    class Installed {
    public:
        explicit Installed(const FlowContext& context);
        ~Installed();
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;

    private:
        std::shared_ptr<const Slots> previous_;
    };

    explicit FlowContext(std::shared_ptr<const Slots> slots) : slots_(std::move(slots)) {}

    // The current thread's snapshot (the only thread-local of the flow machinery).
    static std::shared_ptr<const Slots>& CurrentSlots();
    static std::uint64_t NewSlotId();
    // The current thread's value of a slot, or null.
    static std::shared_ptr<const void> CurrentValue(std::uint64_t id);
    // Replaces (value) or removes (null) a slot in the current thread's context; returns the old value.
    static std::shared_ptr<const void> SetCurrentValue(std::uint64_t id, std::shared_ptr<const void> value);

    std::shared_ptr<const Slots> slots_;
};

// One flow-bound value with a default. Usually a static object.
template <class T> class FlowLocal {
public:
    explicit FlowLocal(T defaultValue = T{}) : id_(FlowContext::NewSlotId()), default_(std::move(defaultValue)) {}
    FlowLocal(const FlowLocal&) = delete;
    FlowLocal& operator=(const FlowLocal&) = delete;

    // The current flow's value (a copy: the current snapshot may be replaced at any time).
    T Get() const {
        const auto value = FlowContext::CurrentValue(id_);
        return value ? *static_cast<const T*>(value.get()) : default_;
    }

private:
    template <class U> friend class FlowScope;
    std::uint64_t id_;
    T default_;
};

// Sets a FlowLocal for the current flow; its destruction puts back the value the slot had before,
// leaving other slots as they are now. Scopes of one thread must end in reverse order.
template <class T> class [[nodiscard]] FlowScope {
public:
    FlowScope(const FlowLocal<T>& local, T value)
        : id_(local.id_), previous_(FlowContext::SetCurrentValue(id_, std::make_shared<const T>(std::move(value)))) {}
    ~FlowScope() { FlowContext::SetCurrentValue(id_, std::move(previous_)); }
    FlowScope(const FlowScope&) = delete;
    FlowScope& operator=(const FlowScope&) = delete;

private:
    std::uint64_t id_;
    std::shared_ptr<const void> previous_;
};

} // namespace Lumapak::Core::Runtime
