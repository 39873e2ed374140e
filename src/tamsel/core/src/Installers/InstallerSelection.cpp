/*
 * Picks the installer of a package that best fits a query and the machine it is to run on.
 * SelectInstaller drops the installers that a query filter or the platform, OS version or
 * architecture test rules out, ranks the rest, and returns a copy of the best one, or nothing when
 * none is left. In those three tests a value given by the query replaces the machine's own, and an
 * installer that states no requirement passes. PreferredArchitectures feeds both the architecture
 * test and the architecture rank, so the two agree on what a machine accepts. No state is kept
 * between calls.
 */
#include "Vestrel/Tamsel/Core/InstallerSelection.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/SystemDescription.h"
#include "Lumapak/Platform/WindowsVersion.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;

// An absent value equals nothing, so an installer without a type fails a type filter.
bool Equal(const Text& a, std::string_view b) { return a && TextUtil::EqualsIgnoreCase(*a, b); }

// Without a hyphen, find gives npos and substr keeps the whole text: "en-US" gives "en", and "en"
// stays "en".
std::string_view LanguagePart(std::string_view locale) { return locale.substr(0, locale.find('-')); }

} // namespace

// An architecture name other than the three below leaves Architecture at its initial value.
// Platform is not set here either.
MachineFacts MachineFacts::Current() {
    MachineFacts facts;
    const std::string name = Lumapak::Platform::OsArchitectureName();
    if (name == "X64") {
        facts.Architecture = "x64";
    } else if (name == "X86") {
        facts.Architecture = "x86";
    } else if (name == "Arm64") {
        facts.Architecture = "arm64";
    }
    // The platform gives no revision; installers state their minimum with at most a zero there.
    const auto version = Lumapak::Platform::CurrentWindowsVersion();
    // The fourth part matters to the comparison: against a minimum of 10.0.19041.0, a three-part
    // 10.0.19041 would be the shorter vector and count as too old.
    facts.WindowsVersion = std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
                           std::to_string(version.Build) + ".0";
    return facts;
}

// Best match first. The position feeds ArchitectureRank, and a name left out is one the machine
// refuses. The names are compared in exact lower case, as MachineFacts::Current writes them; an
// unknown one accepts just "neutral".
std::vector<std::string> InstallerSelection::PreferredArchitectures(std::string_view architecture) {
    if (architecture == "arm64") {
        return {"arm64", "neutral", "x64", "x86"};
    }
    if (architecture == "x64") {
        return {"x64", "neutral", "x86"};
    }
    if (architecture == "x86") {
        return {"x86", "neutral"};
    }
    return {"neutral"};
}

// Reads two to four numeric parts. Empty parts are skipped, so "10..1" gives 10 and 1, while "10"
// alone gives nothing.
std::optional<std::vector<std::int32_t>> InstallerSelection::TryParseVersion(std::string_view text) {
    std::vector<std::int32_t> parts;
    for (const std::string& part : TextUtil::Split(text, '.')) {
        if (part.empty()) {
            continue;
        }
        // Checked before parsing, so whatever follows the fourth part cannot make the text fail:
        // "1.2.3.4.x" gives 1, 2, 3, 4.
        if (parts.size() == 4) {
            break;
        }
        const auto number = TextUtil::ParseInt32(part);
        if (!number || *number < 0) {
            return std::nullopt;
        }
        parts.push_back(*number);
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    return parts;
}

bool InstallerSelection::InstallerMatchesPlatform(const Installer& installer, const Text& wanted, const Text& current) {
    if (installer.Platforms->empty()) {
        return true;
    }
    // A wanted value that is present but blank still displaces the machine's own, and then the
    // test below lets the installer through.
    const Text& target = wanted ? wanted : current;
    if (IsNullOrWhiteSpace(target)) {
        return true;
    }
    return std::any_of(installer.Platforms->begin(), installer.Platforms->end(),
                       [&](const std::string& platform) { return TextUtil::EqualsIgnoreCase(platform, *target); });
}

bool InstallerSelection::InstallerMatchesOsVersion(const Installer& installer, const Text& wanted,
                                                   const Text& current) {
    if (IsNullOrWhiteSpace(installer.MinimumOsVersion)) {
        return true;
    }
    const Text& target = wanted ? wanted : current;
    if (IsNullOrWhiteSpace(target)) {
        return true;
    }
    // Parts compare as numbers, so 10.0.9200 is below 10.0.19041, although as text it would sort
    // above it.
    const auto minimum = TryParseVersion(*installer.MinimumOsVersion);
    const auto version = TryParseVersion(*target);
    if (minimum && version) {
        // A missing part is below any present one, as a shorter vector compares below its extensions.
        return *version >= *minimum;
    }
    // If either side does not parse, there is no order to go by and just the same text matches: a
    // minimum of "10" has a single part and accepts the target "10" alone.
    return TextUtil::EqualsIgnoreCase(*target, *installer.MinimumOsVersion);
}

bool InstallerSelection::InstallerMatchesArchitecture(const Installer& installer, const Text& wanted,
                                                      std::string_view current) {
    if (!installer.Architecture) {
        return true;
    }
    // A wanted architecture is taken literally: with "x64" wanted, a "neutral" installer fails,
    // though the same installer passes on an x64 machine when nothing is wanted.
    if (wanted) {
        return TextUtil::EqualsIgnoreCase(*installer.Architecture, *wanted);
    }
    const auto preferred = PreferredArchitectures(current);
    return std::any_of(preferred.begin(), preferred.end(),
                       [&](const std::string& a) { return TextUtil::EqualsIgnoreCase(*installer.Architecture, a); });
}

// Higher is better. No stated architecture gives 0, which still beats the -1 of an architecture
// that does not fit.
std::int32_t InstallerSelection::ArchitectureRank(const Text& architecture, std::string_view target, bool targetGiven,
                                                  std::string_view current) {
    if (!architecture) {
        return 0;
    }
    if (TextUtil::EqualsIgnoreCase(*architecture, target)) {
        return 5;
    }
    if (TextUtil::EqualsIgnoreCase(*architecture, "neutral")) {
        return 4;
    }
    if (targetGiven) {
        return -1;
    }
    const auto preferred = PreferredArchitectures(current);
    for (std::size_t i = 0; i < preferred.size(); ++i) {
        if (TextUtil::EqualsIgnoreCase(*architecture, preferred[i])) {
            // On arm64 the list has four entries, so x64 at index 2 gets 2 and x86 at index 3 gets
            // 1. Both stay below the fixed 5 and 4 above.
            return static_cast<std::int32_t>(preferred.size() - i);
        }
    }
    return -1;
}

// With "en-GB" wanted, "en-GB" gets 3, "en-US" 2, no locale 1 and "de-DE" -1. The -1 just sorts an
// installer last within its architecture rank; SelectInstaller does not drop it for its locale.
std::int32_t InstallerSelection::LocaleRank(const Text& installerLocale, const Text& wantedLocale) {
    if (installerLocale && wantedLocale) {
        if (TextUtil::EqualsIgnoreCase(*installerLocale, *wantedLocale)) {
            return 3;
        }
        return TextUtil::EqualsIgnoreCase(LanguagePart(*installerLocale), LanguagePart(*wantedLocale)) ? 2 : -1;
    }
    return installerLocale || wantedLocale ? 1 : 0;
}

InstallerRankValue InstallerSelection::InstallerRank(const Installer& installer, const Text& wantedLocale,
                                                     const Text& wantedArchitecture, std::string_view current) {
    const std::string_view target = wantedArchitecture ? std::string_view(*wantedArchitecture) : current;
    return InstallerRankValue{ArchitectureRank(installer.Architecture, target, wantedArchitecture.has_value(), current),
                              LocaleRank(installer.Locale, wantedLocale), !installer.Commands->empty()};
}

std::optional<Installer> InstallerSelection::SelectInstaller(const std::vector<Installer>& installers,
                                                             const PackageQuery& query, const MachineFacts& machine) {
    struct Candidate {
        // Points into the caller's vector, which stays unchanged during the call, so sorting moves
        // no whole installers.
        const Installer* Item;
        InstallerRankValue Rank;
    };
    std::vector<Candidate> candidates;
    for (const Installer& installer : installers) {
        if (query.InstallerType && !Equal(installer.InstallerType, *query.InstallerType)) {
            continue;
        }
        // Unlike the type filter above, this one lets an installer through that states no scope.
        if (query.InstallScope && installer.Scope && !Equal(installer.Scope, *query.InstallScope)) {
            continue;
        }
        if (!InstallerMatchesPlatform(installer, query.Platform, machine.Platform) ||
            !InstallerMatchesOsVersion(installer, query.OsVersion, machine.WindowsVersion) ||
            !InstallerMatchesArchitecture(installer, query.InstallerArchitecture, machine.Architecture)) {
            continue;
        }
        candidates.push_back(Candidate{
            &installer, InstallerRank(installer, query.Locale, query.InstallerArchitecture, machine.Architecture)});
    }
    // Stable, so the position in the manifest settles equal ranks.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Architecture settles the order before locale is looked at: ranks 5 and -1 come ahead of
        // ranks 2 and 3.
        if (a.Rank.Architecture != b.Rank.Architecture) {
            return a.Rank.Architecture > b.Rank.Architecture;
        }
        if (a.Rank.Locale != b.Rank.Locale) {
            return a.Rank.Locale > b.Rank.Locale;
        }
        // Gives false when both or neither have commands, which leaves them equal, as the sort
        // needs for a valid order.
        return a.Rank.HasCommands && !b.Rank.HasCommands;
    });
    if (candidates.empty()) {
        return std::nullopt;
    }
    return *candidates.front().Item;
}

} // namespace Vestrel::Tamsel::Core
