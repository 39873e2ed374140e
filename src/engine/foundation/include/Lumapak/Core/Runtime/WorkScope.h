#pragma once
// Counts the pool work an object has started, so that the object can wait, before it goes, until
// none of that work can reach it any more.

#include <chrono>
#include <memory>

namespace Lumapak::Core::Runtime {

class WorkScope {
    struct State;

public:
    // Held by one piece of work from the call that starts it until the work's closure is destroyed
    // (which is after its task has completed); every copy counts on its own.
    class Entry {
    public:
        Entry(const Entry& other);
        Entry(Entry&& other) noexcept;
        Entry& operator=(const Entry&) = delete;
        Entry& operator=(Entry&&) = delete;
        ~Entry();

    private:
        friend class WorkScope;
        explicit Entry(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };

    WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
    // Does not wait: the owner calls WaitForAll first.
    ~WorkScope();

    [[nodiscard]] Entry Enter() const;
    // Returns once no entry of this scope is held. Work holding an entry must not call it (it would
    // wait for itself).
    void WaitForAll() const;
    // As WaitForAll, giving up after `limit` of real time: false when an entry is still held then.
    bool WaitForAllFor(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<State> state_;
};

} // namespace Lumapak::Core::Runtime
