#pragma once
// The order in which a thread may take the workspace's locks: operation gate, scan gate, `State`
// monitor, list lock. Taking one while the same thread already holds it or a later one would risk a
// deadlock, so it raises BugError instead, before anything is taken. The check is one thread-local
// byte per take and release and is always on. A hold belongs to the thread that took it: release
// it on that thread.

#include <cstdint>
#include <utility>

namespace VKZ::UpdateManager::Core {

enum class LockRank : std::uint8_t {
    OperationGate = 0,
    ScanGate = 1,
    StateMonitor = 2,
    ListLock = 3,
};

class LockOrder {
public:
    // Marks the rank held by this thread. Raises BugError (naming both locks) when this thread holds
    // the rank or a later one.
    static void Enter(LockRank rank);
    // Marks the rank free again.
    static void Leave(LockRank rank) noexcept;
    // Whether this thread holds the rank.
    static bool Holds(LockRank rank) noexcept;
    // Whether this thread holds the `State` monitor or the list lock.
    static bool HoldsAnyLock() noexcept;

    // Enter for its lifetime; movable, so the mark follows the lock it guards.
    class [[nodiscard]] Hold {
    public:
        Hold() = default;
        explicit Hold(LockRank rank) : rank_(rank), active_(true) { Enter(rank); }
        Hold(Hold&& other) noexcept : rank_(other.rank_), active_(std::exchange(other.active_, false)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                Release();
                rank_ = other.rank_;
                active_ = std::exchange(other.active_, false);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { Release(); }

        void Release() noexcept {
            if (std::exchange(active_, false)) {
                Leave(rank_);
            }
        }

    private:
        LockRank rank_ = LockRank::OperationGate;
        bool active_ = false;
    };
};

} // namespace VKZ::UpdateManager::Core
