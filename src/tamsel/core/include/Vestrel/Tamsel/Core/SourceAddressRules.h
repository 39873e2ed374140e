#pragma once
// Which source addresses the core sends requests to: https ones only, so a catalogue and what it
// points at cannot be read or changed on the way. Plain http to the loopback interface passes only
// while a test has put rules allowing it in effect.

#include "Lumapak/Core/Runtime/OverrideSlot.h"

#include <string_view>

namespace Vestrel::Tamsel::Core {

class SourceAddressRules {
public:
    // http to 127.0.0.0/8, ::1 or "localhost"; set only by tests that serve a source themselves.
    bool AllowLoopbackHttp = false;

    // The rules in effect: a test's override, else the process's own (https only).
    static const SourceAddressRules& Current();

    // Returns when the rules let a request go to `address`; otherwise raises InvalidOperationError
    // "The source address is not an https address: <address, user information masked>" (also for
    // text that is no absolute address).
    void RequireAllowed(std::string_view address) const;
};

// Puts rules in effect for the scope's lifetime.
class ScopedSourceAddressRulesOverride : public Lumapak::Core::Runtime::ScopedOverride<SourceAddressRules> {
public:
    explicit ScopedSourceAddressRulesOverride(SourceAddressRules& rules);
};

} // namespace Vestrel::Tamsel::Core
