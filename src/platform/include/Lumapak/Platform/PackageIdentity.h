#pragma once
// Whether the process runs with a Windows package identity (as an app installed from a package,
// where GetCurrentPackageFullName answers a name). Linux has no package identity; tests fake one
// with ScopedPackageIdentityOverride to reach the paths of a packaged process.

namespace Lumapak::Platform {

// True when the process has a package identity: the innermost override's answer, else false here.
bool HasCurrentPackageIdentity();

// Makes HasCurrentPackageIdentity answer `hasIdentity` for the object's lifetime (tests). Overrides
// nest; each must end on the thread that made it, innermost first.
class ScopedPackageIdentityOverride {
public:
    explicit ScopedPackageIdentityOverride(bool hasIdentity);
    ~ScopedPackageIdentityOverride();
    ScopedPackageIdentityOverride(const ScopedPackageIdentityOverride&) = delete;
    ScopedPackageIdentityOverride& operator=(const ScopedPackageIdentityOverride&) = delete;

private:
    int previous_;
};

} // namespace Lumapak::Platform
