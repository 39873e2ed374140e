/*
 * Holds the trust settings that decide which publisher and trust anchors a source's package is
 * checked against. Current prefers a scoped override and otherwise copies the installed settings
 * under a lock; these start as Defaults and are replaced whole by Install.
 */
#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <mutex>

namespace Vestrel::Tamsel::Core {

namespace {

Lumapak::Core::Runtime::OverrideSlot<SourceTrustSettings>& Slot() {
    static Lumapak::Core::Runtime::OverrideSlot<SourceTrustSettings> slot;
    return slot;
}

// The process's own settings; Install may replace them while other threads read them.
struct InstalledTrust {
    std::mutex Lock;
    SourceTrustSettings Settings = SourceTrust::Defaults();
};

InstalledTrust& Installed() {
    static InstalledTrust installed;
    return installed;
}

} // namespace

SourceTrustSettings SourceTrust::Defaults() {
    SourceTrustSettings settings;
    // The first built-in source is the pre-indexed default source.
    const SourceStore builtIn = SourceStore::Default();
    // Keyed by the source's identifier, the same key PreIndexedSource::Update looks up.
    // SourceStore::Default() must list at least one source.
    settings.ExpectedPublishers.emplace(builtIn.Sources->front().Identifier.value_or(""),
                                        std::string(DefaultSourcePublisher));
    return settings;
}

SourceTrustSettings SourceTrust::Current() {
    // While an override is active, Install still changes the process's settings, but they show
    // only after it ends.
    if (const SourceTrustSettings* settings = Slot().Get()) {
        return *settings;
    }
    auto& installed = Installed();
    std::lock_guard lock(installed.Lock);
    return installed.Settings;
}

void SourceTrust::Install(SourceTrustSettings settings) {
    auto& installed = Installed();
    std::lock_guard lock(installed.Lock);
    installed.Settings = std::move(settings);
}

ScopedSourceTrustOverride::ScopedSourceTrustOverride(SourceTrustSettings& settings)
    : ScopedOverride(Slot(), settings) {}

} // namespace Vestrel::Tamsel::Core
