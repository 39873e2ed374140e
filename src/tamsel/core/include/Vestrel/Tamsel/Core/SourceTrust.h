#pragma once
// What the core trusts of its sources: the publisher whose signature a pre-indexed source's
// package must carry and the trust anchors its chain must reach. Which addresses may be requested
// at all is SourceAddressRules' business. The process's settings live in a SourceTrustSettings
// value behind SourceTrust::Current(); a program installs its own with Install, tests put theirs in
// effect with ScopedSourceTrustOverride.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Text/Strings.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core {

struct SourceTrustSettings {
    // The signer subject expected per source Identifier (keys ignoring case), an X.500 name with its
    // most specific attribute first, as a package manifest's Publisher writes it ("CN=Name, O=Org,
    // C=US"; RFC 2253's "CN=Name,O=Org,C=US" names the same). A source without an entry has no
    // package it trusts.
    std::map<std::string, std::string, Lumapak::Core::Text::OrdinalIgnoreCaseLess> ExpectedPublishers;
    // A PEM file of trust anchors that the signer's chain must reach. None: the chain is not checked
    // (Linux has no store of code-signing roots), only the signature and the signer's subject.
    std::optional<std::filesystem::path> TrustAnchors;

    bool operator==(const SourceTrustSettings&) const = default;
};

class SourceTrust {
public:
    // The publisher of the default source's packages, the subject their signer carries.
    static constexpr std::string_view DefaultSourcePublisher =
        "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";

    // The settings in force: a test's override, else what the program installed, else the
    // defaults.
    static SourceTrustSettings Current();
    // The default source (its Identifier) expects DefaultSourcePublisher; no trust anchor.
    static SourceTrustSettings Defaults();
    // Replaces the process's own settings (a program at start-up, from its configuration); an
    // override in effect still wins until its scope ends.
    static void Install(SourceTrustSettings settings);
};

// Puts `settings` in effect for the scope's lifetime; they must outlive it.
class ScopedSourceTrustOverride : public Lumapak::Core::Runtime::ScopedOverride<SourceTrustSettings> {
public:
    explicit ScopedSourceTrustOverride(SourceTrustSettings& settings);
};

} // namespace Vestrel::Tamsel::Core
