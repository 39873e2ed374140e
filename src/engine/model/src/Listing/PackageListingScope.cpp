#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"

#include <utility>

namespace Lumapak::PackageEngine::Listing {

namespace {
const Core::Runtime::FlowLocal<bool> gListingOnly{false};
const Core::Runtime::FlowLocal<std::shared_ptr<const PackageListingScope::FailureTracker>> gTracker{nullptr};
const Core::Runtime::FlowLocal<Core::Runtime::CancellationToken> gCallerToken{};
} // namespace

PackageListingScope::Exit::Exit() : scope_(std::make_unique<Core::Runtime::FlowScope<bool>>(gListingOnly, true)) {}

PackageListingScope::RestoreTracking::RestoreTracking(FailureTracker tracker)
    : scope_(std::make_unique<Core::Runtime::FlowScope<std::shared_ptr<const FailureTracker>>>(
          gTracker, tracker ? std::make_shared<const FailureTracker>(std::move(tracker)) : nullptr)) {}

PackageListingScope::RestoreCancellation::RestoreCancellation(Core::Runtime::CancellationToken token)
    : scope_(std::make_unique<Core::Runtime::FlowScope<Core::Runtime::CancellationToken>>(gCallerToken,
                                                                                          std::move(token))) {}

PackageListingScope::RestoreCancellation PackageListingScope::CancelWith(Core::Runtime::CancellationToken token) {
    return RestoreCancellation(std::move(token));
}

Core::Runtime::CancellationToken PackageListingScope::CallerToken() { return gCallerToken.Get(); }

bool PackageListingScope::IsListingOnly() { return gListingOnly.Get(); }

PackageListingScope::Exit PackageListingScope::EnterListingOnly() { return Exit(); }

PackageListingScope::RestoreTracking PackageListingScope::TrackFailures(FailureTracker tracker) {
    return RestoreTracking(std::move(tracker));
}

void PackageListingScope::ReportIncomplete(const std::exception_ptr& error) {
    if (const auto tracker = gTracker.Get()) {
        (*tracker)(error);
    }
    if (IsListingOnly() && error) {
        std::rethrow_exception(error);
    }
}

std::exception_ptr PackageListingScope::HandledError(const std::exception& error) noexcept {
    const auto current = std::current_exception();
    if (!current) {
        return nullptr;
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& handled) {
        if (&handled == &error) {
            return current;
        }
    } catch (...) {
    }
    return nullptr;
}

} // namespace Lumapak::PackageEngine::Listing
