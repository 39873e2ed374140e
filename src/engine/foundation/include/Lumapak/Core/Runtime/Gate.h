#pragma once
// A counted gate: at most Slots() holders at a time (one slot for a plain mutual-exclusion gate
// that may be waited for with a token and a time-out). Waiters are served first come, first
// served: a released slot goes straight to the longest waiter, so a late TryTake cannot overtake.

#include "Lumapak/Core/Runtime/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace Lumapak::Core::Runtime {

class GateLease;

class Gate {
public:
    // Raises ArgumentError for zero slots.
    explicit Gate(std::size_t slots = 1);
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Takes a slot when one is free and nobody waits.
    bool TryTake();
    // Waits for a slot; raises OperationCanceledError when the token is or becomes cancelled first.
    void Take(const CancellationToken& token = {});
    // As Take, giving up after the time-out on Clock::Current(): false then.
    bool TakeFor(std::chrono::nanoseconds timeout, const CancellationToken& token = {});
    // Gives a slot back; raises InvalidOperationError when no slot is taken.
    void Release();

    // Take, with the slot held by the returned lease.
    [[nodiscard]] GateLease Lease(const CancellationToken& token = {});

    std::size_t Slots() const noexcept { return slots_; }
    std::size_t Available() const;

private:
    struct Waiter {
        bool granted = false;
        std::shared_ptr<CancellationTokenSource> wake; // only for waits with a time-out
    };
    std::shared_ptr<Waiter> Enqueue(std::shared_ptr<CancellationTokenSource> wake);
    // Leaves the queue; true when the slot was granted meanwhile (then it is kept).
    bool Abandon(const std::shared_ptr<Waiter>& waiter);
    // For a wait that fails: leaves the queue and passes on a slot granted meanwhile.
    void Withdraw(const std::shared_ptr<Waiter>& waiter);

    const std::size_t slots_;
    mutable std::mutex mutex_;
    std::condition_variable granted_;
    std::size_t available_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Holds one slot of a gate and gives it back when destroyed.
class GateLease {
public:
    GateLease() = default;
    // Adopts a slot the caller has already taken.
    explicit GateLease(Gate& gate) noexcept : gate_(&gate) {}
    GateLease(GateLease&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    GateLease& operator=(GateLease&& other) noexcept {
        if (this != &other) {
            Release();
            gate_ = std::exchange(other.gate_, nullptr);
        }
        return *this;
    }
    GateLease(const GateLease&) = delete;
    GateLease& operator=(const GateLease&) = delete;
    ~GateLease() { Release(); }

    // Gives the slot back early; later calls do nothing.
    void Release() {
        if (auto* gate = std::exchange(gate_, nullptr)) {
            gate->Release();
        }
    }
    explicit operator bool() const noexcept { return gate_ != nullptr; }

private:
    Gate* gate_ = nullptr;
};

inline GateLease Gate::Lease(const CancellationToken& token) {
    Take(token);
    return GateLease(*this);
}

} // namespace Lumapak::Core::Runtime
