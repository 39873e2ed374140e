#include "Lumapak/Core/Runtime/Cancellation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Detail/CallGuard.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace Lumapak::Core::Runtime {

namespace detail {

struct CancellationEntry {
    std::function<void()> callback;
    CallGuard guard;
};

struct CancellationState {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<CancellationEntry>> callbacks;

    // What the owning source holds on to: its links to other tokens and its CancelAfter timer.
    std::mutex ownedMutex;
    std::vector<CancellationRegistration> links;
    Timer timer;

    void Cancel() {
        std::vector<std::shared_ptr<CancellationEntry>> toRun;
        {
            std::lock_guard lock(mutex);
            if (cancelled.exchange(true)) {
                return;
            }
            for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) {
                toRun.push_back(it->second);
            }
            callbacks.clear();
        }
        CallEachGuarded(toRun, [](const CancellationEntry& entry) { entry.callback(); });
    }

    // Releases the links and the timer outside the lock: retiring them may wait for a callback.
    void ReleaseOwned() {
        std::vector<CancellationRegistration> oldLinks;
        Timer oldTimer;
        {
            std::lock_guard lock(ownedMutex);
            oldLinks.swap(links);
            oldTimer = std::move(timer);
        }
    }
};

} // namespace detail

// --- CancellationRegistration

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id,
                                                   std::shared_ptr<detail::CancellationEntry> entry)
    : state_(std::move(state)), id_(id), entry_(std::move(entry)) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)), entry_(std::move(other.entry_)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        Unregister();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { Unregister(); }

bool CancellationRegistration::Unregister() {
    const auto id = std::exchange(id_, 0);
    auto entry = std::move(entry_);
    auto state = state_.lock();
    state_.reset();
    if (!entry) {
        return false;
    }
    if (state) {
        std::lock_guard lock(state->mutex);
        state->callbacks.erase(id);
    }
    // When Cancel already took the callback it may be running now: retiring waits for it (unless
    // it runs on this thread) and keeps it from starting when it has not started yet, which
    // still counts as removed before it ran.
    entry->guard.Retire();
    return !entry->guard.HasRun();
}

// --- CancellationToken

bool CancellationToken::IsCancellationRequested() const noexcept {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) {
        throw OperationCanceledError("The operation was canceled.");
    }
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!state_ || !callback) {
        return {};
    }
    std::uint64_t id = 0;
    std::shared_ptr<detail::CancellationEntry> entry;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            id = state_->nextId++;
            entry = std::make_shared<detail::CancellationEntry>();
            entry->callback = std::move(callback);
            state_->callbacks.emplace(id, entry);
        }
    }
    if (!entry) {
        callback();
        return {};
    }
    return CancellationRegistration(state_, id, std::move(entry));
}

// --- CancellationTokenSource

CancellationTokenSource::CancellationTokenSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationTokenSource::CancellationTokenSource(CancellationTokenSource&& other) noexcept
    : state_(std::move(other.state_)) {}

CancellationTokenSource& CancellationTokenSource::operator=(CancellationTokenSource&& other) noexcept {
    if (this != &other) {
        if (state_) {
            state_->ReleaseOwned();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

CancellationTokenSource::~CancellationTokenSource() {
    if (state_) {
        state_->ReleaseOwned();
    }
}

void CancellationTokenSource::Cancel() {
    if (state_) {
        state_->Cancel();
    }
}

void CancellationTokenSource::CancelAfter(std::chrono::nanoseconds delay) {
    if (!state_ || state_->cancelled.load()) {
        return;
    }
    if (delay <= std::chrono::nanoseconds::zero()) {
        Cancel();
        return;
    }
    std::lock_guard lock(state_->ownedMutex);
    if (state_->timer.Change(delay)) {
        return;
    }
    std::weak_ptr<detail::CancellationState> weak = state_;
    state_->timer = Clock::Current().StartTimer(
        [weak] {
            if (auto state = weak.lock()) {
                state->Cancel();
            }
        },
        delay);
}

bool CancellationTokenSource::IsCancellationRequested() const noexcept {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

CancellationToken CancellationTokenSource::Token() const { return CancellationToken(state_); }

CancellationTokenSource CancellationTokenSource::CreateLinked(const std::vector<CancellationToken>& tokens) {
    CancellationTokenSource source;
    std::weak_ptr<detail::CancellationState> weak = source.state_;
    for (const auto& token : tokens) {
        auto link = token.Register([weak] {
            if (auto state = weak.lock()) {
                state->Cancel();
            }
        });
        std::lock_guard lock(source.state_->ownedMutex);
        source.state_->links.push_back(std::move(link));
    }
    return source;
}

} // namespace Lumapak::Core::Runtime
