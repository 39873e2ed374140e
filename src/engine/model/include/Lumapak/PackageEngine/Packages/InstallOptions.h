#pragma once
// How one package is to be installed, updated and removed: 14 switches, 11 texts and 4 argument
// lists, each always present with its default until set. A value type: every operation works on a
// copy of its own, so one object is never written by two threads.
//
// Custom arguments and pre- and post-commands are what an administrator must allow. Operations
// read them only through EffectiveCustomArguments and EffectiveCommand, which ask the secure
// settings at the moment of use, whatever path the options took (a file, the workspace, an
// import); the raw getters are for display and storage.

#include "Lumapak/PackageEngine/Enums.h"

#include <boost/json/fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Packages {

class InstallOptions {
public:
    enum class Flag : std::size_t {
        SkipHashCheck,
        InteractiveInstallation,
        RunAsAdministrator,
        PreRelease,
        BundleScopeIsExplicit,
        SkipMinorUpdates,
        SkipMajorUpdates,
        RemoveDataOnUninstall,
        UninstallPreviousVersionsOnUpdate,
        UninstallBeforeUpdate,
        AbortOnPreInstallFail,
        AbortOnPreUpdateFail,
        AbortOnPreUninstallFail,
        AutoUpdatePackage,
    };
    enum class Text : std::size_t {
        Architecture,
        InstallationScope,
        CustomInstallLocation,
        Version,
        PreInstallCommand,
        PostInstallCommand,
        PreUpdateCommand,
        PostUpdateCommand,
        PreUninstallCommand,
        PostUninstallCommand,
        SkipMinorUpdatesLevel,
    };
    enum class List : std::size_t {
        CustomParameters_Install,
        CustomParameters_Update,
        CustomParameters_Uninstall,
        KillBeforeOperation,
    };
    static constexpr std::size_t FlagCount = 14;
    static constexpr std::size_t TextCount = 11;
    static constexpr std::size_t ListCount = 4;

    // The file member names, in table order.
    static std::string_view NameOf(Flag key);
    static std::string_view NameOf(Text key);
    static std::string_view NameOf(List key);
    static bool DefaultOf(Flag key);

    // Every key at its default; the three flags false.
    InstallOptions();
    // The defaults, then the members of an options file's object. Raises InvalidOperationError for
    // a node that is not an object or a member of the wrong kind, InvalidDataError for a string
    // that does not read as a boolean.
    explicit InstallOptions(const boost::json::value& node);

    bool Get(Flag key) const { return flags_[static_cast<std::size_t>(key)]; }
    void Set(Flag key, bool value) { flags_[static_cast<std::size_t>(key)] = value; }
    const std::string& Get(Text key) const { return texts_[static_cast<std::size_t>(key)]; }
    void Set(Text key, std::string value) { texts_[static_cast<std::size_t>(key)] = std::move(value); }
    const std::vector<std::string>& Get(List key) const { return lists_[static_cast<std::size_t>(key)]; }
    void Set(List key, std::vector<std::string> value) { lists_[static_cast<std::size_t>(key)] = std::move(value); }

    // The package's own options replace the manager's defaults.
    bool OverridesNextLevelOpts = false;
    // These applicable options are the package's own rather than the manager's defaults.
    bool FromPackageFile = false;
    // Version was chosen for this operation rather than loaded from a file.
    bool VersionIsExplicit = false;

    const std::string& Version() const { return Get(Text::Version); }
    // SkipMinorUpdatesLevel as a number from 2 to 4; 3 when it does not read as one.
    std::int32_t SkipMinorUpdatesLevel() const;
    // A copy without a Version that came from a file; the same options when Version is empty or
    // was chosen for this operation.
    InstallOptions WithoutSavedVersion() const;
    InstallOptions Copy() const { return *this; }
    // Any switch off its default, any text, or any list with a non-empty text.
    bool DiffersFromDefault() const;
    // "<InstallOptions instance (only non-default values are shown)" with one tab-indented line per
    // non-default key in table order, then OverridesNextLevelOpts, and ">".
    std::string ToString() const;

    // The custom arguments of the operation (Install, Update or Uninstall; none for the others)
    // when the secure setting AllowCLIArguments is granted to the current user, each without the
    // characters "&", "|", ";", "<", ">" and line feeds; otherwise none. Operations pass only these.
    std::vector<std::string> EffectiveCustomArguments(Enums::OperationType operation) const;
    // The pre-command (`pre` true) or post-command of the operation when the secure setting
    // AllowPrePostInstallCommands is granted to the current user; otherwise "". Operations run
    // only these.
    std::string EffectiveCommand(Enums::OperationType operation, bool pre) const;

    // The options-file member for the operation's custom arguments; raises ArgumentError for None.
    static List CustomParametersOf(Enums::OperationType operation);
    static Text CommandOf(Enums::OperationType operation, bool pre);
    // The text with every "&", "|", ";", "<", ">" and line feed removed.
    static std::string StripShellOperators(std::string_view argument);

    bool operator==(const InstallOptions&) const = default;

private:
    void LoadFromJson(const boost::json::value& node);

    std::array<bool, FlagCount> flags_;
    std::array<std::string, TextCount> texts_;
    std::array<std::vector<std::string>, ListCount> lists_;
};

} // namespace Lumapak::PackageEngine::Packages
