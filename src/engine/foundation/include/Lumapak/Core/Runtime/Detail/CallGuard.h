#pragma once
// Lets a callback be retired safely: after Retire() returns, the callback is not running on any
// other thread and will never start again. A callback that retires itself does not wait for itself.

#include <condition_variable>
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

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool retired_ = false;
    std::vector<std::thread::id> running_;
};

} // namespace Lumapak::Core::Runtime::detail
