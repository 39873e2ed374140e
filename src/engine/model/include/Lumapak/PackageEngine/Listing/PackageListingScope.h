#pragma once
// How a partial failure inside a listing is reported. Two values follow the asynchronous flow of
// one listing: what one flow sets is seen by everything it awaits or starts afterwards, never by
// the flow that started it nor by another listing running at the same time.
//  - the failure tracker: installed around each listing by the manager base, so the listing is
//    recorded as incomplete;
//  - the listing-only flag: set by the package loaders while they reload, so that a partial
//    failure aborts the listing instead of yielding a silently incomplete list.
// A third value is the caller's cancellation token, which the listing interfaces cannot carry.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/FlowContext.h"

#include <concepts>
#include <exception>
#include <functional>
#include <memory>

namespace Lumapak::PackageEngine::Listing {

class PackageListingScope {
public:
    using FailureTracker = std::function<void(const std::exception_ptr&)>;

    // Puts the listing-only flag back as it was when it ends (movable, so it can be held
    // conditionally). Scopes of one flow end in reverse order.
    class [[nodiscard]] Exit {
    public:
        Exit(Exit&&) noexcept = default;
        Exit& operator=(Exit&&) = delete;

    private:
        friend class PackageListingScope;
        Exit();
        std::unique_ptr<Core::Runtime::FlowScope<bool>> scope_;
    };

    // Reinstalls the previous failure tracker when it ends.
    class [[nodiscard]] RestoreTracking {
    public:
        RestoreTracking(RestoreTracking&&) noexcept = default;
        RestoreTracking& operator=(RestoreTracking&&) = delete;

    private:
        friend class PackageListingScope;
        explicit RestoreTracking(FailureTracker tracker);
        std::unique_ptr<Core::Runtime::FlowScope<std::shared_ptr<const FailureTracker>>> scope_;
    };

    // Puts the previous caller token back when it ends.
    class [[nodiscard]] RestoreCancellation {
    public:
        RestoreCancellation(RestoreCancellation&&) noexcept = default;
        RestoreCancellation& operator=(RestoreCancellation&&) = delete;

    private:
        friend class PackageListingScope;
        explicit RestoreCancellation(Core::Runtime::CancellationToken token);
        std::unique_ptr<Core::Runtime::FlowScope<Core::Runtime::CancellationToken>> scope_;
    };

    // Lets the token end the manager listings that the current flow runs from now on: when it fires,
    // a listing kills its processes, stops waiting, makes no second attempt and raises
    // OperationCanceledError (recording neither success nor failure).
    static RestoreCancellation CancelWith(Core::Runtime::CancellationToken token);
    // The current flow's caller token; one that never fires by default.
    static Core::Runtime::CancellationToken CallerToken();

    // The current flow's listing-only flag; false by default.
    static bool IsListingOnly();
    static Exit EnterListingOnly();
    // Installs the tracker for the current flow; an empty function removes tracking.
    static RestoreTracking TrackFailures(FailureTracker tracker);

    // Marks the current listing as incomplete: calls the tracker, if any, with the error; then, in a
    // listing-only flow, raises the error; otherwise returns and the manager goes on with what it has.
    static void ReportIncomplete(const std::exception_ptr& error);
    // An error being handled is reported as itself, so a reference to its base class (what a
    // handler usually holds) keeps its type and message; any other error is reported as a copy.
    template <class E>
        requires std::derived_from<E, std::exception>
    static void ReportIncomplete(const E& error) {
        const auto handled = HandledError(error);
        ReportIncomplete(handled ? handled : std::make_exception_ptr(error));
    }

private:
    // The exception being handled when it is this very object; null otherwise.
    static std::exception_ptr HandledError(const std::exception& error) noexcept;
};

} // namespace Lumapak::PackageEngine::Listing
