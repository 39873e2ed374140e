/*
 * Gives a pipe transport's settings a usable pipe name, a one-line text form and a check of their
 * limits, without changing them. Validate does not look at PipeName, because a missing or blank
 * one is legal and ResolvedPipeName puts the default in its place. ToString shows the settings as
 * they stand, valid or not. A failed check ends in an ArgumentError that names the option, and the
 * first failure hides later ones.
 */
#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTimeSpanText.h"

#include <algorithm>
#include <string>

// The transport's options: the pipe they name, their description and their checks.

namespace Vestrel::Ilvane::Policy::Client {

namespace Text = Lumapak::Core::Text;
using Lumapak::Core::ArgumentError;

namespace {

constexpr BrokerTimeSpan kLongestTimerSpan = std::chrono::milliseconds(2147483647);

[[noreturn]] void OutOfRange(const char* optionName, const std::string& message) {
    throw ArgumentError(message + " (Parameter '" + optionName + "')");
}

} // namespace

std::string NamedPipeBrokerTransportOptions::ResolvedPipeName() const {
    // Trim serves the blank test alone: a name of two spaces gives the default, while " a " comes
    // back with its blanks.
    if (PipeName && !Text::Trim(*PipeName).empty()) {
        return *PipeName;
    }
    return kDefaultPipeName;
}

std::string NamedPipeBrokerTransportOptions::ToString() const {
    // The error kind's ToString is called by its full name because inside this member the plain
    // name finds the member itself. A missing PipeName reads the same as an empty one.
    return "NamedPipeBrokerTransportOptions { PipeName = " + PipeName.value_or("") +
           ", ConnectTimeout = " + ConstantTimeSpan(ConnectTimeout) +
           ", ResponseTimeout = " + ConstantTimeSpan(ResponseTimeout) +
           ", MaxResponseBodyBytes = " + std::to_string(MaxResponseBodyBytes) +
           ", MaxResponseHeaderBytes = " + std::to_string(MaxResponseHeaderBytes) +
           ", ServerServiceNames = " + Text::Join(ServerServiceNames, ", ") +
           ", ServerAuthenticator = " + (ServerAuthenticator ? "BrokerPipeServerAuthenticator" : "") +
           ", ServerAuthenticatorTimeout = " + ConstantTimeSpan(ServerAuthenticatorTimeout) +
           ", MaxBusyRetries = " + std::to_string(MaxBusyRetries) +
           ", MaxBusyRetryDelay = " + ConstantTimeSpan(MaxBusyRetryDelay) +
           ", IncompleteResponseErrorKind = " + Vestrel::Ilvane::Policy::Client::ToString(IncompleteResponseErrorKind) +
           " }";
}

void NamedPipeBrokerTransportOptions::ThrowIfNotPositive(BrokerTimeSpan value, const char* optionName) {
    // Infinity is matched by equality, apart from the range. Otherwise one tick up to 2147483647
    // ms passes, so zero and 2147483648 ms are refused.
    if (value == kInfiniteTimeSpan || (value >= BrokerTimeSpan(1) && value <= kLongestTimerSpan)) {
        return;
    }
    OutOfRange(optionName, "The timeout must be positive and supported by timers, or infinite.");
}

void NamedPipeBrokerTransportOptions::Validate() const {
    ThrowIfNotPositive(ConnectTimeout, "ConnectTimeout");
    ThrowIfNotPositive(ResponseTimeout, "ResponseTimeout");
    ThrowIfNotPositive(ServerAuthenticatorTimeout, "ServerAuthenticatorTimeout");
    if (MaxResponseBodyBytes < 0) {
        OutOfRange("MaxResponseBodyBytes", "The value must not be negative.");
    }
    if (MaxResponseHeaderBytes < 16) {
        OutOfRange("MaxResponseHeaderBytes", "The value must be at least 16.");
    }
    if (MaxBusyRetries < 0) {
        OutOfRange("MaxBusyRetries", "The value must not be negative.");
    }
    // A delay of zero is legal here, unlike a zero timeout, and the infinite value gets no
    // exemption.
    if (MaxBusyRetryDelay < BrokerTimeSpan::zero() || MaxBusyRetryDelay > kLongestTimerSpan) {
        OutOfRange("MaxBusyRetryDelay", "The delay must be from 0 to 2147483647 ms.");
    }
    if (!IsDefined(IncompleteResponseErrorKind)) {
        OutOfRange("IncompleteResponseErrorKind", "Unknown error kind.");
    }
    // Without a service to vouch for it, any process of the system account could serve the pipe.
    const bool blankName = std::any_of(ServerServiceNames.begin(), ServerServiceNames.end(),
                                       [](const std::string& name) { return Text::Trim(name).empty(); });
    // any_of gives false for an empty list, so emptiness needs its own test. One blank entry among
    // good names is enough to refuse the list.
    if (ServerServiceNames.empty() || blankName) {
        throw ArgumentError("Server service names must not be empty. (Parameter 'ServerServiceNames')");
    }
}

} // namespace Vestrel::Ilvane::Policy::Client
