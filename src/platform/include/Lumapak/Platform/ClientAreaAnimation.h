#pragma once
// The system's preference for animations inside windows (the client-area animation setting on
// Windows). Linux desktops have no such system-wide switch, so the answer is always "on"; tests
// fake "off" with ScopedClientAreaAnimationOverride.

namespace Lumapak::Platform {

// True when the system lets programs animate inside their windows: the innermost override's
// answer, else Windows' client-area animation setting (on when it cannot be read), always true
// under Linux.
bool ClientAreaAnimationsEnabled();

// Makes ClientAreaAnimationsEnabled answer `enabled` for the object's lifetime (tests). Overrides
// nest; each must end on the thread that made it, innermost first.
class ScopedClientAreaAnimationOverride {
public:
    explicit ScopedClientAreaAnimationOverride(bool enabled);
    ~ScopedClientAreaAnimationOverride();
    ScopedClientAreaAnimationOverride(const ScopedClientAreaAnimationOverride&) = delete;
    ScopedClientAreaAnimationOverride& operator=(const ScopedClientAreaAnimationOverride&) = delete;

private:
    int previous_;
};

} // namespace Lumapak::Platform
