#pragma once
// An npm package id as the manager lists it: a plain or scoped name ("left-pad", "@scope/tool"), or
// an alias "installed:package" under which another package is installed ("foo:bar@2").

#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Npm {

struct NpmPackageIdentifier {
    // The name under which the package is installed: the text before the first ':' of an alias,
    // else the whole id.
    std::string InstalledName;
    // The npm package that is installed: for an alias the text after the first ':' without a
    // trailing "@version" (a leading '@' of a scope stays), else the whole id.
    std::string PackageName;
    // The id has the alias form (a ':' after at least one character).
    bool IsAlias = false;

    // Never raises; every text has an answer.
    static NpmPackageIdentifier Parse(std::string_view id);

    bool operator==(const NpmPackageIdentifier&) const = default;
};

} // namespace Lumapak::PackageEngine::Npm
