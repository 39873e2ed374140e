#pragma once
// The choice of the one installer of a manifest that fits a query and this machine, and the
// machine facts it rests on.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/Manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

// What the installer choice knows of the machine. Tests build their own.
struct MachineFacts {
    // "x86", "x64", "arm64", or "neutral" for any other architecture.
    std::string Architecture = "neutral";
    std::string Platform = "Windows.Desktop";
    // Dotted, with every part the system defines ("10.0.26100.0"); none lets every installer
    // through the minimum-version filter.
    Text WindowsVersion;

    // The facts of the machine the process runs on: its operating system's architecture and the
    // platform's Windows version (Platform::CurrentWindowsVersion, revision 0).
    static MachineFacts Current();

    bool operator==(const MachineFacts&) const = default;
};

// Architecture, locale and command ranks of one installer; higher is better, in that order.
struct InstallerRankValue {
    std::int32_t Architecture = 0;
    std::int32_t Locale = 0;
    bool HasCommands = false;
    bool operator==(const InstallerRankValue&) const = default;
};

class InstallerSelection {
public:
    // The best installer for the query on this machine: none without installers or when none
    // passes the query's installer type and scope (an installer naming no scope passes) and the
    // platform, minimum Windows version and architecture filters. The rest are ranked by
    // architecture, then locale, then whether they have commands, each best first; the earlier one
    // in the manifest wins a tie. Uses the query's InstallerType, InstallScope, Platform, OsVersion,
    // InstallerArchitecture and Locale; texts compare ordinally ignoring case.
    static std::optional<Installer> SelectInstaller(const std::vector<Installer>& installers, const PackageQuery& query,
                                                    const MachineFacts& machine = MachineFacts::Current());

    // True without platforms, or without a target (wanted, else current) that is not blank, or
    // when a platform equals the target.
    static bool InstallerMatchesPlatform(const Installer& installer, const Text& wanted, const Text& current);
    // True without a minimum or target that is not blank; both versions (TryParseVersion): target
    // at least the minimum; otherwise only when the two texts are equal.
    static bool InstallerMatchesOsVersion(const Installer& installer, const Text& wanted, const Text& current);
    // True without an installer architecture; with a wanted one when they are equal; else when it
    // is one of PreferredArchitectures(current).
    static bool InstallerMatchesArchitecture(const Installer& installer, const Text& wanted, std::string_view current);

    static InstallerRankValue InstallerRank(const Installer& installer, const Text& wantedLocale,
                                            const Text& wantedArchitecture, std::string_view current);
    // 0 without an architecture, 5 for the target, 4 for "neutral", -1 when the target was asked for;
    // otherwise the count of PreferredArchitectures(current) less its position there (-1 when absent).
    static std::int32_t ArchitectureRank(const Text& architecture, std::string_view target, bool targetGiven,
                                         std::string_view current);
    // 3 for equal locales, 2 for the same language part, -1 for others; 1 when only one is given,
    // 0 when neither is.
    static std::int32_t LocaleRank(const Text& installerLocale, const Text& wantedLocale);

    // A version of two to four non-negative 32-bit parts (extra parts past the fourth dropped,
    // empty ones skipped); none for anything else, a single number included.
    static std::optional<std::vector<std::int32_t>> TryParseVersion(std::string_view text);

    // Most preferred first, for an architecture compared exactly: "arm64" -> arm64, neutral, x64,
    // x86; "x64" -> x64, neutral, x86; "x86" -> x86, neutral; anything else -> neutral.
    static std::vector<std::string> PreferredArchitectures(std::string_view architecture);
};

} // namespace Vestrel::Tamsel::Core
