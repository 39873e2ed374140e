#include "Lumapak/Platform/ConsoleCancelKey.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Lumapak::Platform {

namespace {

// The presses the system reported and not yet called back, and whether the handler stops; the
// system calls the control routine on a thread of its own, which only queues.
struct PressQueue {
    std::mutex lock;
    std::condition_variable changed;
    unsigned presses = 0;
    bool stop = false;
    bool active = false;
};

PressQueue& Queue() {
    static auto* queue = new PressQueue(); // the system may call the routine during exit
    return *queue;
}

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE; // closing the console or logging off keeps its default meaning
    }
    auto& queue = Queue();
    {
        std::lock_guard guard(queue.lock);
        if (!queue.active) {
            return FALSE;
        }
        ++queue.presses;
    }
    queue.changed.notify_all();
    return TRUE;
}

} // namespace

struct ConsoleCancelKeyHandler::State {
    std::thread thread;
};

ConsoleCancelKeyHandler::ConsoleCancelKeyHandler(std::function<void()> onCancelKey) : state_(new State) {
    auto& queue = Queue();
    {
        std::lock_guard guard(queue.lock);
        if (queue.active) {
            throw std::logic_error("A console cancel-key handler is already active.");
        }
        queue.active = true;
        queue.presses = 0;
        queue.stop = false;
    }
    try {
        state_->thread = std::thread([callback = std::move(onCancelKey)] {
            auto& presses = Queue();
            std::unique_lock guard(presses.lock);
            for (;;) {
                presses.changed.wait(guard, [&] { return presses.presses > 0 || presses.stop; });
                // Presses queued before the stop still call back, one after another.
                if (presses.presses > 0) {
                    --presses.presses;
                    guard.unlock();
                    callback();
                    guard.lock();
                    continue;
                }
                return;
            }
        });
    } catch (...) {
        std::lock_guard guard(queue.lock);
        queue.active = false;
        throw;
    }
    if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
        const auto error = detail::LastError();
        {
            std::lock_guard guard(queue.lock);
            queue.active = false;
            queue.stop = true;
        }
        queue.changed.notify_all();
        state_->thread.join();
        throw std::system_error(error, "SetConsoleCtrlHandler");
    }
}

ConsoleCancelKeyHandler::~ConsoleCancelKeyHandler() {
    SetConsoleCtrlHandler(OnControl, FALSE);
    auto& queue = Queue();
    {
        std::lock_guard guard(queue.lock);
        queue.active = false;
        queue.stop = true;
    }
    queue.changed.notify_all();
    state_->thread.join();
}

} // namespace Lumapak::Platform
