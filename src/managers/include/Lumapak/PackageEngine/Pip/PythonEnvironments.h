#pragma once
// Finding Python interpreters and telling what kind of environment each belongs to: the install
// roots and their version-named folders, the search path, the classification, the user's
// per-environment overrides (PipEnvironmentOverrides, "managed" honoured only with
// AllowCustomManagerPaths) and the ranking. Reads the file system and the settings; starts
// nothing and never touches the network. The folder layout is the platform's (PythonLayout.h).

#include "Lumapak/PackageEngine/Pip/PythonEnvironmentKind.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

enum class EnvironmentChoice { None, Managed, Ignored };

class PythonEnvironments {
public:
    // Program Files, Program Files (x86), LocalApplicationData/Programs/Python,
    // LocalApplicationData/Python; the last two are "" without a local application data folder.
    static std::vector<std::string> GetPythonInstallRoots();
    // (major, minor) when a folder name matches the install-folder pattern (ignoring case), such
    // as Python312, Python3.12 or pythoncore-3.14-64; none for Python3.
    static std::optional<std::pair<int, int>> MatchInstallDirectoryName(std::string_view name);
    // The interpreters of the version-named folders under the roots (duplicate roots, relative or
    // missing ones skipped), newest version first, ties in root and listing order. A root that
    // cannot be listed is logged at debug level and skipped.
    static std::vector<std::string> FindInstalledPythons(const std::vector<std::string>& roots);
    // Every interpreter command on the search path, in search-path order.
    static std::vector<std::string> FindOnSearchPath();

    // The lower-cased folder of the interpreter's absolute path (the path itself lower-cased when
    // it has no folder); none when it cannot be made absolute.
    static std::optional<std::string> GetEnvironmentKey(std::string_view path);
    // The environment key, or the lower-cased path without one.
    static std::string GetCandidateIdentity(std::string_view path);
    // First match: VirtualEnvironment, CondaEnvironment, StoreAlias, Embedded, else System;
    // Unknown when the folder cannot be determined or examining it fails.
    static PythonEnvironmentKind ClassifyEnvironment(std::string_view path);
    // A "conda-meta" sub-folder, and the folder above is named "envs" (ASCII case ignored).
    static bool IsCondaNamedEnvironment(const std::string& folder);
    // The folder directly containing the path as given is named "WindowsApps" (ASCII case ignored).
    static bool IsAppExecutionAlias(std::string_view path);
    // The interpreter's folder is known and has no "PythonSoftwareFoundation.*" sub-folder; false on
    // any failure.
    static bool IsStoreInstallerStub(std::string_view path);

    // The user's override for the interpreter's environment.
    static EnvironmentChoice GetEnvironmentChoice(std::string_view path);
    // The override, else true for System and StoreAlias only.
    static bool IsEnvironmentManaged(std::string_view path, PythonEnvironmentKind kind);
    // 0: managed, not a store stub; 1: a managed store-alias stub; 2: not managed.
    static int GetCandidateRank(const PythonCandidate& candidate);
    // The search-path list and then the installed list, duplicates by identity dropped (first
    // stays), classified and ordered by rank (stable).
    static std::vector<PythonCandidate> RankCandidates(const std::vector<std::string>& onSearchPath,
                                                       const std::vector<std::string>& installed);

    PythonEnvironments() = delete;
};

} // namespace Lumapak::PackageEngine::Pip
