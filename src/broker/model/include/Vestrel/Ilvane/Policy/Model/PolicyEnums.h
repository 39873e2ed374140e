/*
 * Pairs six policy enumerations with compile-time name tables, tied together by position alone:
 * the text at index i of Members belongs to the enumerator with value i.
 */
#pragma once
// The policy model's enumerations, numbered from 0 without gaps, and their exact names.

#include "Vestrel/Ilvane/Policy/Model/ExactCaseStringEnumConverter.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

// Allow has the value 0, so a value-initialized Decision is Allow.
enum class Decision : std::int32_t { Allow, Deny };
enum class Operation : std::int32_t { Install, Update, Uninstall };
// The order here must match the name table below. Cargo has the value 5 and Members[5] is "Cargo";
// an entry inserted in just one of the two lists shifts the names after it.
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
enum class Scope : std::int32_t { User, Machine };
enum class Architecture : std::int32_t { X86, X64, Arm64, Neutral };
enum class Elevation : std::int32_t { Standard, Elevated };

template <> struct EnumNames<Decision> {
    static constexpr std::string_view TypeName = "Decision";
    static constexpr std::array<std::string_view, 2> Members{"Allow", "Deny"};
};
template <> struct EnumNames<Operation> {
    static constexpr std::string_view TypeName = "Operation";
    static constexpr std::array<std::string_view, 3> Members{"Install", "Update", "Uninstall"};
};
template <> struct EnumNames<ManagerName> {
    static constexpr std::string_view TypeName = "ManagerName";
    // The size is written by hand. With too few names the array still compiles and ends in empty
    // texts, while too many fail to compile, so the count must follow the enumeration.
    static constexpr std::array<std::string_view, 17> Members{
        "Winget",  "PowerShell", "PowerShell7", "Apt",    "Bun", "Cargo", "Chocolatey", "Dnf",  "Dotnet",
        "Flatpak", "Homebrew",   "Npm",         "Pacman", "Pip", "Scoop", "Snap",       "Vcpkg"};
};
template <> struct EnumNames<Scope> {
    static constexpr std::string_view TypeName = "Scope";
    static constexpr std::array<std::string_view, 2> Members{"User", "Machine"};
};
template <> struct EnumNames<Architecture> {
    static constexpr std::string_view TypeName = "Architecture";
    static constexpr std::array<std::string_view, 4> Members{"X86", "X64", "Arm64", "Neutral"};
};
template <> struct EnumNames<Elevation> {
    static constexpr std::string_view TypeName = "Elevation";
    static constexpr std::array<std::string_view, 2> Members{"Standard", "Elevated"};
};

} // namespace Vestrel::Ilvane::Policy::Model
