#pragma once
// The kind of environment a Python interpreter belongs to, and one interpreter found by the
// discovery.

#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Pip {

enum class PythonEnvironmentKind {
    // An ordinary installation (none of the kinds below).
    System = 0,
    // An app execution alias of the Windows store (its folder is named "WindowsApps").
    StoreAlias = 1,
    // "pyvenv.cfg" beside the interpreter or in the folder above.
    VirtualEnvironment = 2,
    // A named conda environment.
    CondaEnvironment = 3,
    // An embeddable distribution: a "python*._pth" file beside the interpreter.
    Embedded = 4,
    // The interpreter's folder could not be determined, or examining it failed.
    Unknown = 5,
};

// "System", "StoreAlias", ... as the warnings name them.
std::string_view PythonEnvironmentKindName(PythonEnvironmentKind kind);

// One interpreter found by the discovery.
struct PythonCandidate {
    // As found, not normalised.
    std::string Path;
    PythonEnvironmentKind Kind = PythonEnvironmentKind::Unknown;
    // Whether it may be chosen without the user naming it.
    bool Managed = false;

    bool operator==(const PythonCandidate&) const = default;
};

} // namespace Lumapak::PackageEngine::Pip
