#include "VKZ/UpdateManager/Core/LockOrder.h"

#include "Lumapak/Core/Errors.h"

#include <fmt/format.h>

#include <string_view>

namespace VKZ::UpdateManager::Core {

namespace {

// Bit n: this thread holds the lock of rank n. Locks are bound to threads, so this is per thread on
// purpose, not flow-bound state.
thread_local std::uint8_t held = 0;

constexpr std::uint8_t Bit(LockRank rank) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(rank));
}

std::string_view Name(LockRank rank) noexcept {
    switch (rank) {
    case LockRank::OperationGate: return "operation gate";
    case LockRank::ScanGate: return "scan gate";
    case LockRank::StateMonitor: return "State monitor";
    case LockRank::ListLock: return "list lock";
    }
    return "lock";
}

} // namespace

void LockOrder::Enter(LockRank rank) {
    // Every rank from this one on: held ones forbid taking it now.
    const auto laterOrSame = static_cast<std::uint8_t>(~(Bit(rank) - 1u));
    if (const auto conflict = static_cast<std::uint8_t>(held & laterOrSame); conflict != 0) {
        auto highest = rank;
        for (auto r = static_cast<unsigned>(LockRank::ListLock); r > static_cast<unsigned>(rank); --r) {
            if ((conflict & Bit(static_cast<LockRank>(r))) != 0) {
                highest = static_cast<LockRank>(r);
                break;
            }
        }
        throw Lumapak::Core::BugError(
            fmt::format("Workspace lock order violated: the {} is taken while this thread holds the {}.", Name(rank),
                        Name(highest)));
    }
    held = static_cast<std::uint8_t>(held | Bit(rank));
}

void LockOrder::Leave(LockRank rank) noexcept { held = static_cast<std::uint8_t>(held & ~Bit(rank)); }

bool LockOrder::Holds(LockRank rank) noexcept { return (held & Bit(rank)) != 0; }

bool LockOrder::HoldsAnyLock() noexcept { return Holds(LockRank::StateMonitor) || Holds(LockRank::ListLock); }

} // namespace VKZ::UpdateManager::Core
