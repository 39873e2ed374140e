#pragma once
// Names one installation of a package independently of its versions: manager, source, package
// and target. Its storage key names per-installation records in stored files, so its canonical
// value and key must stay exactly as they are.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Packages {

class InstallationIdentity {
public:
    // The fields as they are; Create completes and canonicalises them.
    InstallationIdentity(std::string managerId, std::string source, std::string packageId, InstallationContext context);

    // The principals an identity names when its manager's context has none: "user:" with the
    // account's domain, "\" and name, and "machine:" with the machine's name.
    struct Principals {
        std::string User;
        std::string Machine;

        // Those of the account this process runs as, read at the first call (a fake machine name
        // set later does not show; tests give their own principals). They are fixed for the
        // process, as every listed row asks: a Windows process keeps its account and sees the
        // machine's name of its start, and this program neither impersonates nor changes its
        // user id.
        static const Principals& OfThisProcess();
    };

    // The identity of the package `packageId` of `source` in the manager's execution context,
    // with the scope and architecture given here taking the place of the context's.
    static InstallationIdentity Create(const Interfaces::IPackageManager& manager,
                                       const Interfaces::IManagerSource& source, std::string_view packageId,
                                       const std::optional<std::string>& scope,
                                       const std::optional<std::string>& architecture);
    // The same with the given principals in place of this process's.
    static InstallationIdentity Create(const Interfaces::IPackageManager& manager,
                                       const Interfaces::IManagerSource& source, std::string_view packageId,
                                       const std::optional<std::string>& scope,
                                       const std::optional<std::string>& architecture, const Principals& principals);

    // The source URL reduced to scheme, host, port (unless the scheme's default) and path, escaped
    // (escapes in upper-case hexadecimal), without trailing "/": user information, query and
    // fragment never take part.
    static std::string ReduceSourceUrl(std::string_view url);

    const std::string& ManagerId() const noexcept { return managerId_; }
    const std::string& Source() const noexcept { return source_; }
    const std::string& PackageId() const noexcept { return packageId_; }
    const InstallationContext& Context() const noexcept { return context_; }

    // The nine parts (manager id, source, package id, scope, principal, interpreter, project,
    // manifest, architecture), each as its length in UTF-16 code units, ":" and the text.
    std::string CanonicalValue() const;
    // "vkz1-" and the upper-case hexadecimal SHA-256 of the canonical value's UTF-8 bytes.
    std::string StorageKey() const;
    // StorageKey of an identity whose canonical value is given (one computed for other uses too).
    static std::string StorageKeyOf(std::string_view canonical);

    std::string ToString() const;

    bool operator==(const InstallationIdentity&) const = default;

private:
    static std::string ReduceSourceUrlUncached(std::string_view url);

    std::string managerId_;
    std::string source_;
    std::string packageId_;
    InstallationContext context_;
};

} // namespace Lumapak::PackageEngine::Packages

template <> struct std::hash<Lumapak::PackageEngine::Packages::InstallationIdentity> {
    std::size_t operator()(const Lumapak::PackageEngine::Packages::InstallationIdentity& identity) const noexcept;
};
