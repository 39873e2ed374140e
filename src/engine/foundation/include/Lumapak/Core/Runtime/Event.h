#pragma once
// A notification with any number of subscribers. Raise takes a snapshot of the handlers under the
// lock and calls them with no lock held, so handlers may subscribe, unsubscribe or raise again.
// A handler unsubscribed before its turn in a running Raise is skipped, and unsubscribing waits for
// a call of that handler running on another thread, so once the subscription is gone the handler
// is never running.

#include "Lumapak/Core/Runtime/Detail/CallGuard.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Lumapak::Core::Runtime {

namespace detail {
struct EventEntryBase {
    virtual ~EventEntryBase() = default;
    CallGuard guard;
};
class EventCoreBase {
public:
    virtual ~EventCoreBase() = default;
    virtual void Remove(const EventEntryBase* entry) = 0;
};
} // namespace detail

// Keeps one handler subscribed; destroying it or Unsubscribe() removes the handler.
class [[nodiscard]] EventSubscription {
public:
    EventSubscription() = default;
    EventSubscription(std::weak_ptr<detail::EventCoreBase> core, std::shared_ptr<detail::EventEntryBase> entry)
        : core_(std::move(core)), entry_(std::move(entry)) {}
    EventSubscription(EventSubscription&&) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept {
        if (this != &other) {
            Unsubscribe();
            core_ = std::move(other.core_);
            entry_ = std::move(other.entry_);
        }
        return *this;
    }
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    ~EventSubscription() { Unsubscribe(); }

    void Unsubscribe() {
        auto entry = std::move(entry_);
        if (!entry) {
            return;
        }
        if (auto core = core_.lock()) {
            core->Remove(entry.get());
        }
        core_.reset();
        entry->guard.Retire();
    }
    explicit operator bool() const noexcept { return entry_ != nullptr; }

private:
    std::weak_ptr<detail::EventCoreBase> core_;
    std::shared_ptr<detail::EventEntryBase> entry_;
};

template <class... Args> class Event {
public:
    using Handler = std::function<void(const Args&...)>;

    Event() : core_(std::make_shared<Core>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    EventSubscription Subscribe(Handler handler) {
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        {
            std::lock_guard lock(core_->mutex);
            core_->entries.push_back(entry);
        }
        return EventSubscription(core_, entry);
    }

    // Calls every handler subscribed when Raise starts, in subscription order. When handlers
    // raise, the others still run and the first error is raised afterwards.
    void Raise(const Args&... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->entries;
        }
        detail::CallEachGuarded(snapshot, [&](const Entry& entry) { entry.handler(args...); });
    }

    // The same, but each handler's error goes to `onError` (which must not raise) and none is raised
    // afterwards, so every failing handler is told of, not only the first.
    template <class OnError> void RaiseEach(OnError&& onError, const Args&... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->entries;
        }
        detail::CallEachGuarded(snapshot, [&](const Entry& entry) {
            try {
                entry.handler(args...);
            } catch (...) {
                onError(std::current_exception());
            }
        });
    }

    std::size_t SubscriberCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->entries.size();
    }

private:
    struct Entry final : detail::EventEntryBase {
        Handler handler;
    };
    struct Core final : detail::EventCoreBase {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
        void Remove(const detail::EventEntryBase* entry) override {
            std::shared_ptr<Entry> removed; // destroyed outside the lock
            std::lock_guard lock(mutex);
            const auto it =
                std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.get() == entry; });
            if (it != entries.end()) {
                removed = std::move(*it);
                entries.erase(it);
            }
        }
    };
    std::shared_ptr<Core> core_;
};

} // namespace Lumapak::Core::Runtime
