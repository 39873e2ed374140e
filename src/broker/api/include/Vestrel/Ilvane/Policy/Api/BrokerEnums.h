#pragma once
// The broker's own enumerations in the general string form: written as the declared member name
// (an undefined value as its number), read from a name in any letter case, a comma list of names
// or a 32-bit integer. They are distinct from the policy model's enumerations of the same short
// names. Readers keep an undefined value as read; every consumer of a status or decision treats a
// value it does not know as a failure.

#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace Vestrel::Ilvane::Policy::Api {

enum class Operation : std::int32_t { Install, Update, Uninstall };
enum class ManagerName : std::int32_t {
    Winget,
    PowerShell,
    PowerShell7,
    Apt,
    Bun,
    Cargo,
    Chocolatey,
    Dnf,
    Dotnet,
    Flatpak,
    Homebrew,
    Npm,
    Pacman,
    Pip,
    Scoop,
    Snap,
    Vcpkg,
};
enum class Architecture : std::int32_t { X86, X64, Arm64, Neutral };
enum class Scope : std::int32_t { User, Machine };
enum class Elevation : std::int32_t { Standard, Elevated };
enum class HealthStatus : std::int32_t { Ready, Paused };
enum class Decision : std::int32_t { Allow, Deny };
enum class OperationStatus : std::int32_t { Starting, Running, Completed, Failed, Canceling, Canceled };
enum class EventChannelKind : std::int32_t { LocalPipe };
enum class GrantAuthorizationKind : std::int32_t { RemoteGrant };

} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Model {

#define VESTREL_GENERAL_ENUM(Type, Count, ...)                                                                         \
    template <> struct EnumNames<Api::Type> {                                                                          \
        static constexpr std::string_view TypeName = #Type;                                                            \
        static constexpr std::array<std::string_view, Count> Members{__VA_ARGS__};                                     \
    };                                                                                                                 \
    template <> struct IsGenericStringEnum<Api::Type> : std::true_type {};

VESTREL_GENERAL_ENUM(Operation, 3, "Install", "Update", "Uninstall")
VESTREL_GENERAL_ENUM(ManagerName, 17, "Winget", "PowerShell", "PowerShell7", "Apt", "Bun", "Cargo", "Chocolatey", "Dnf",
                     "Dotnet", "Flatpak", "Homebrew", "Npm", "Pacman", "Pip", "Scoop", "Snap", "Vcpkg")
VESTREL_GENERAL_ENUM(Architecture, 4, "X86", "X64", "Arm64", "Neutral")
VESTREL_GENERAL_ENUM(Scope, 2, "User", "Machine")
VESTREL_GENERAL_ENUM(Elevation, 2, "Standard", "Elevated")
VESTREL_GENERAL_ENUM(HealthStatus, 2, "Ready", "Paused")
VESTREL_GENERAL_ENUM(Decision, 2, "Allow", "Deny")
VESTREL_GENERAL_ENUM(OperationStatus, 6, "Starting", "Running", "Completed", "Failed", "Canceling", "Canceled")
VESTREL_GENERAL_ENUM(EventChannelKind, 1, "LocalPipe")
VESTREL_GENERAL_ENUM(GrantAuthorizationKind, 1, "RemoteGrant")

#undef VESTREL_GENERAL_ENUM

} // namespace Vestrel::Ilvane::Policy::Model
