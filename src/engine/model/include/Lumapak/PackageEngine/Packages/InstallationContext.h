#pragma once
// One installation target: scope, owner, and for environment-bound managers the interpreter,
// project or manifest they act on, plus the architecture. An immutable value; every field may be
// null, and null equals only null.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Packages {

class InstallationContext {
public:
    using Text = std::optional<std::string>;

    // Every field null.
    InstallationContext() = default;
    InstallationContext(Text scope, Text principal, Text interpreterPath, Text projectPath, Text manifestPath,
                        Text architecture);

    // The shared context whose six fields are all the empty text; what a manager works in unless
    // it says otherwise.
    static const InstallationContext& Default();

    // "" for null or empty input; otherwise the full path (relative paths against the current
    // folder) without trailing "\" or "/", upper-cased with invariant rules. A path written with
    // a drive letter or as a UNC path is normalised by Windows rules on every platform, so
    // "C:\Tools\Env\" and "c:/tools/env" both give "C:\TOOLS\ENV".
    static std::string CanonicalPath(const Text& path);

    const Text& Scope() const noexcept { return scope_; }
    const Text& Principal() const noexcept { return principal_; }
    const Text& InterpreterPath() const noexcept { return interpreterPath_; }
    const Text& ProjectPath() const noexcept { return projectPath_; }
    const Text& ManifestPath() const noexcept { return manifestPath_; }
    const Text& Architecture() const noexcept { return architecture_; }

    // "InstallationContext { Scope = machine, Principal = , ... }"; null prints as nothing.
    std::string ToString() const;

    // Ordinal, case-sensitive.
    bool operator==(const InstallationContext&) const = default;

private:
    Text scope_;
    Text principal_;
    Text interpreterPath_;
    Text projectPath_;
    Text manifestPath_;
    Text architecture_;
};

} // namespace Lumapak::PackageEngine::Packages

template <> struct std::hash<Lumapak::PackageEngine::Packages::InstallationContext> {
    std::size_t operator()(const Lumapak::PackageEngine::Packages::InstallationContext& context) const noexcept;
};
