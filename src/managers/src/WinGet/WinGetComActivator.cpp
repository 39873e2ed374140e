/*
 * Connects to the WinGet COM API by trying packaged activation first and lower-trust activation
 * second. The second attempt is made only if WinGetComLowerTrustPolicy permits it for the servers
 * its factory would use. The first attempt that yields a package manager ends the search, and its
 * result carries the factory, the manager and texts describing the mode. Failures are logged and
 * the latest one is kept, to be rethrown when no attempt succeeds.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetComActivator.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <exception>
#include <optional>

namespace Lumapak::PackageEngine::WinGet {

using Core::Logging::Logger;

namespace {

// "<0x code>: <reason>" of an activation error, else the error's message.
std::string FailureText(const std::exception& error) {
    if (const auto* activation = dynamic_cast<const WinGetComActivationException*>(&error)) {
        return activation->HResultHex() + ": " + activation->Reason();
    }
    return error.what();
}

// The fixed texts of one attempt. LowerTrust here only picks the log wording; the trust setting
// that takes effect is the one given to the factory, so the two must agree.
struct Attempt {
    bool LowerTrust;
    const char* Mode;
    const char* Source;
    const char* Message;
    const char* Origin;
};

constexpr Attempt Packaged{false, "packaged COM registration", "system COM registration",
                           "Connected to WinGet API using packaged COM activation.", "TryInitializeStandardFactory"};
constexpr Attempt LowerTrust{true, "lower-trust COM registration", "system COM registration (allow lower trust)",
                             "Connected to WinGet API using lower-trust COM activation.",
                             "TryInitializeLowerTrustFactory"};

std::optional<WinGetComActivationResult> Try(const Attempt& attempt,
                                             const std::shared_ptr<WindowsPackageManagerStandardFactory>& factory,
                                             std::exception_ptr& lastFailure) {
    try {
        auto manager = factory->CreateInstance<Deployment::IPackageManager>();
        return WinGetComActivationResult{factory, std::move(manager), attempt.Mode, attempt.Source, attempt.Message};
    } catch (const std::exception& error) {
        // Overwrites an earlier failure, so after two failed attempts the lower-trust one is
        // reported.
        lastFailure = std::current_exception();
        Logger::Warn(attempt.LowerTrust ? "Lower-trust WinGet COM activation failed (" + FailureText(error) + ")."
                                        : "Packaged WinGet COM activation failed (" + FailureText(error) +
                                              "), attempting lower-trust activation...",
                     attempt.Origin);
        return std::nullopt;
    }
}

} // namespace

WinGetComActivationResult WinGetComActivator::Activate(const std::shared_ptr<Platform::IComActivationFactory>& platform,
                                                       const LowerTrustServerRequirements& requirements) {
    if (WinGetComLowerTrustPolicy::IsElevated()) {
        Logger::Info(ElevatedNotice, ".ctor");
    }
    std::exception_ptr lastFailure;
    const auto packaged = std::make_shared<WindowsPackageManagerStandardFactory>(ClsidContext::Prod, false, platform);
    if (auto result = Try(Packaged, packaged, lastFailure)) {
        return std::move(*result);
    }
    // Created before the decision because Decide asks this factory for its server images.
    // Construction alone activates nothing.
    const auto lowerTrust = std::make_shared<WindowsPackageManagerStandardFactory>(ClsidContext::Prod, true, platform);
    const auto decision = WinGetComLowerTrustPolicy::Decide(*lowerTrust, requirements);
    if (!decision.Permitted()) {
        Logger::Warn("Lower-trust WinGet COM activation skipped: " + decision.Explanation, LowerTrust.Origin);
    } else if (auto result = Try(LowerTrust, lowerTrust, lastFailure)) {
        return std::move(*result);
    }
    // When the policy skipped the second attempt, this still holds the packaged failure, so the
    // caller sees the COM error and the refusal appears only in the log.
    if (lastFailure) {
        std::rethrow_exception(lastFailure);
    }
    throw Core::InvalidOperationError(std::string(NoActivationMessage));
}

} // namespace Lumapak::PackageEngine::WinGet
