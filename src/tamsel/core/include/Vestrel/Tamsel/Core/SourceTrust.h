#pragma once
// What the core trusts of its sources: the publisher whose signature a pre-indexed source's
// package must carry, the trust anchors its chain must reach, and whether plain http to the
// loopback host is allowed (tests only; every other address must be https). The process's
// settings live in a SourceTrustSettings value behind SourceTrust::Current(); a program installs
// its own with Install, tests with ScopedSourceTrustOverride.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Lumapak/Core/Text/Strings.h"

namespace Vestrel::Tamsel::Core {

struct SourceTrustSettings {
    // The signer subject expected per source Identifier (keys ignoring case), in OpenSSL's one-line
    // RFC 2253 form ("CN=...,O=...,C=..."). A source without an entry has no package it trusts.
    std::map<std::string, std::string, Lumapak::Core::Text::OrdinalIgnoreCaseLess> ExpectedPublishers;
    // A PEM file of trust anchors; none: the system's certificate bundle.
    std::optional<std::filesystem::path> TrustAnchors;
    // Plain http to 127.0.0.1, ::1 or localhost. Off outside tests.
    bool AllowLoopbackHttp = false;

    bool operator==(const SourceTrustSettings&) const = default;
};

class SourceTrust {
public:
    // The settings in force: the defaults (no publisher trusted, the system bundle, https only)
    // unless a program or test installed its own.
    static SourceTrustSettings Current();
    static SourceTrustSettings Defaults();
    // Replaces the process's settings (a program at start-up, from its configuration).
    static void Install(SourceTrustSettings settings);

    // None when `address` may be requested; else the reason ("... is not an https address").
    static std::optional<std::string> CheckAddress(std::string_view address);
};

class ScopedSourceTrustOverride {
public:
    explicit ScopedSourceTrustOverride(SourceTrustSettings settings);
    ~ScopedSourceTrustOverride();
    ScopedSourceTrustOverride(const ScopedSourceTrustOverride&) = delete;
    ScopedSourceTrustOverride& operator=(const ScopedSourceTrustOverride&) = delete;

private:
    std::optional<SourceTrustSettings> previous_;
};

} // namespace Vestrel::Tamsel::Core
