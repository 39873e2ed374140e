#pragma once
// Lets a callback be retired safely: after Retire() returns, the callback is not running on any
// other thread and will never start again. A callback that retires itself does not wait for itself.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Lumapak::Core::Runtime::detail {

class CallGuard {
public:
    // True when the callback may run now; every successful Enter needs one Exit.
    bool Enter();
    void Exit();
    // Forbids further calls and waits for running ones on other threads.
    void Retire();
    bool IsRetired() const;
    // Whether any Enter ever succeeded; final once retired.
    bool HasRun() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool retired_ = false;
    bool entered_ = false;
    std::vector<std::thread::id> running_;
};

// Calls `call(entry)` for every entry (pointers to objects with a CallGuard `guard`) whose guard
// lets it in, in order. When calls raise, the others still run and the first error is raised
// after the last call.
template <class Entries, class Call> void CallEachGuarded(const Entries& entries, Call&& call) {
    std::exception_ptr first;
    for (const auto& entry : entries) {
        if (!entry->guard.Enter()) {
            continue;
        }
        try {
            call(*entry);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
        entry->guard.Exit();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

} // namespace Lumapak::Core::Runtime::detail
