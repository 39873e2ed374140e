#pragma once
// Cooperative cancellation: a source cancels, its tokens observe. Sources can be linked to other
// tokens and cancelled after a delay measured on the Clock seam.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Lumapak::Core::Runtime {

namespace detail {
struct CancellationState;
struct CancellationEntry;
} // namespace detail

// Keeps a callback registered with a token; destroying or Unregister() removes it. Removal waits
// for the callback when it is running on another thread, and does not wait when called from it.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    // Returns true when the callback was removed before it ran.
    bool Unregister();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id,
                             std::shared_ptr<detail::CancellationEntry> entry);
    std::weak_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
    std::shared_ptr<detail::CancellationEntry> entry_;
};

class CancellationToken {
public:
    // The token that never cancels.
    CancellationToken() = default;
    static CancellationToken None() { return {}; }

    bool IsCancellationRequested() const noexcept;
    // False for None(): such a token can never be cancelled.
    bool CanBeCanceled() const noexcept { return state_ != nullptr; }
    // Raises OperationCanceledError when cancellation was requested.
    void ThrowIfCancellationRequested() const;

    // Runs the callback when the token is cancelled, on the thread that cancels, with no lock of
    // the token held. On a token that is already cancelled it runs at once, before Register
    // returns. Never runs for None().
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

// Owns one cancellation. Move-only; destroying it ends its links and its pending CancelAfter but
// does not cancel it.
class CancellationTokenSource {
public:
    CancellationTokenSource();
    CancellationTokenSource(CancellationTokenSource&&) noexcept;
    CancellationTokenSource& operator=(CancellationTokenSource&&) noexcept;
    CancellationTokenSource(const CancellationTokenSource&) = delete;
    CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;
    ~CancellationTokenSource();

    // Cancels and runs the registered callbacks, newest first. A second call does nothing. When a
    // callback raises, the others still run and the first error is raised afterwards.
    void Cancel();
    // Cancels once the delay has passed on Clock::Current(); a later call replaces the delay.
    // Zero or less cancels at once.
    void CancelAfter(std::chrono::nanoseconds delay);
    bool IsCancellationRequested() const noexcept;
    CancellationToken Token() const;

    // A source that is cancelled when any of the tokens is (at once when one already is).
    static CancellationTokenSource CreateLinked(const std::vector<CancellationToken>& tokens);
    template <class... Tokens>
    static CancellationTokenSource CreateLinked(const CancellationToken& first, const Tokens&... rest) {
        return CreateLinked(std::vector<CancellationToken>{first, rest...});
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

} // namespace Lumapak::Core::Runtime
