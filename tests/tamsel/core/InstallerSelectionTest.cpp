/*
 * Checks which installer of a package is picked for a machine and a user's query. Rows describe
 * installers through short chained specs, which are turned into real installers in the same order,
 * so that an expected index can be compared with the chosen value. Unfit installers are filtered
 * out first; the rest are ranked by architecture, then locale, with commands breaking a tie. Most
 * rows pass invented machine facts and so do not depend on the host, while the last tests use the
 * facts of the system, one of them under an overridden Windows version.
 */
#include "Vestrel/Tamsel/Core/InstallerSelection.h"

#include "Lumapak/Platform/WindowsVersion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

// Every setter returns the same object, so a row can chain them on a temporary, which is then
// copied into the vector of the row. What is not set stays absent, and Spec() alone stands for an
// installer that names nothing, a case several filters treat specially.
struct Spec {
    Text Architecture;
    Text Locale;
    Text Type;
    Text Scope;
    Text MinimumOs;
    std::vector<std::string> Platforms;
    bool Commands = false;

    // The comma operator assigns first and then yields *this, which keeps assignment and return in
    // one statement.
    Spec& Arch(std::string value) { return Architecture = std::move(value), *this; }
    Spec& Loc(std::string value) { return Locale = std::move(value), *this; }
    Spec& Kind(std::string value) { return Type = std::move(value), *this; }
    Spec& In(std::string value) { return Scope = std::move(value), *this; }
    Spec& MinOs(std::string value) { return MinimumOs = std::move(value), *this; }
    // Appends instead of replacing, so repeated calls build up a list of platforms.
    Spec& On(std::string value) { return Platforms.push_back(std::move(value)), *this; }
    Spec& WithCommands() { return Commands = true, *this; }
};

Installer Make(const Spec& spec) {
    Installer installer;
    installer.Architecture = spec.Architecture;
    installer.Locale = spec.Locale;
    installer.InstallerType = spec.Type;
    installer.Scope = spec.Scope;
    installer.MinimumOsVersion = spec.MinimumOs;
    installer.Platforms = MakeList(spec.Platforms);
    // One entry is enough to win a tie. Without commands the list is built from an empty vector.
    installer.Commands =
        MakeList<std::string>(spec.Commands ? std::vector<std::string>{"tool"} : std::vector<std::string>{});
    return installer;
}

// The default version is above the real minimums used in the table, so rows about other matters
// are not decided by it. The platform stays as MachineFacts sets it, and the rows with
// Windows.Universal rely on that being a different one.
MachineFacts Machine(std::string architecture, Text windowsVersion = "10.0.26100.0") {
    MachineFacts facts;
    facts.Architecture = std::move(architecture);
    facts.WindowsVersion = std::move(windowsVersion);
    return facts;
}

// Lets a query be filled inside the table's initializer. The parameter is a plain function
// pointer, so lambdas passed here cannot capture.
PackageQuery Query(void (*fill)(PackageQuery&)) {
    PackageQuery query;
    fill(query);
    return query;
}

void NoPreferences(PackageQuery&) {}

TEST(InstallerSelection, ChoosesTheBestFittingInstaller) {
    struct Case {
        const char* name;
        // Decides which architectures can run and their rank. On x64 the order is x64, neutral,
        // x86, and arm64 is dropped; on arm64, x64 comes before x86; x86 runs no x64. An
        // architecture asked for in the query drops the others, but installers naming none stay as
        // a last resort.
        MachineFacts machine;
        // Filters differ in how they treat a missing value: a wanted type drops installers without
        // one, whereas a wanted scope keeps them.
        std::vector<Spec> installers;
        // For a wanted en-US the ranking is en-us, then en-GB, then no locale, then de-DE. With no
        // wanted locale, an installer that names one ranks above one that does not.
        PackageQuery query;
        int expected; // index into installers, -1 for none
    };
    // Minimum versions are compared part by part, and a missing part is lower than 0, so a target
    // of 10.0 fails a minimum of 10.0.0. A bare "10" is not taken as a version and must equal the
    // target text. With no target version at all, even a minimum of 99.0 passes.
    const Case cases[] = {
        {"x64 machine: x64 before neutral and x86, arm64 dropped",
         Machine("x64"),
         {Spec().Arch("x86"), Spec().Arch("x64"), Spec().Arch("neutral"), Spec().Arch("arm64")},
         Query(NoPreferences),
         1},
        {"x64 machine without x64: neutral before x86",
         Machine("x64"),
         {Spec().Arch("x86"), Spec().Arch("neutral")},
         Query(NoPreferences),
         1},
        {"asked for x86: x86 beats an installer without architecture",
         Machine("x64"),
         {Spec(), Spec().Arch("x64"), Spec().Arch("X86")},
         Query([](PackageQuery& q) { q.InstallerArchitecture = "x86"; }),
         2},
        {"asked for x86: without architecture is all that is left",
         Machine("x64"),
         {Spec().Arch("x64"), Spec()},
         Query([](PackageQuery& q) { q.InstallerArchitecture = "x86"; }),
         1},
        {"any fitting architecture beats none",
         Machine("arm64"),
         {Spec(), Spec().Arch("x86")},
         Query(NoPreferences),
         1},
        {"arm64 machine: x64 before x86",
         Machine("arm64"),
         {Spec().Arch("x86"), Spec().Arch("x64")},
         Query(NoPreferences),
         1},
        {"x86 machine runs no x64", Machine("x86"), {Spec().Arch("x64")}, Query(NoPreferences), -1},
        {"same language beats another",
         Machine("x64"),
         {Spec().Loc("de-DE"), Spec().Loc("en-GB")},
         Query([](PackageQuery& q) { q.Locale = "en-US"; }),
         1},
        {"no locale ranks above another language",
         Machine("x64"),
         {Spec().Loc("de-DE"), Spec()},
         Query([](PackageQuery& q) { q.Locale = "en-US"; }),
         1},
        {"no locale ranks below the same language",
         Machine("x64"),
         {Spec(), Spec().Loc("EN-gb")},
         Query([](PackageQuery& q) { q.Locale = "en-US"; }),
         1},
        {"exact locale beats the same language",
         Machine("x64"),
         {Spec().Loc("en-GB"), Spec().Loc("en-us")},
         Query([](PackageQuery& q) { q.Locale = "en-US"; }),
         1},
        {"no wanted locale: a locale ranks above none",
         Machine("x64"),
         {Spec(), Spec().Loc("fr-FR")},
         Query(NoPreferences),
         1},
        {"commands break a tie",
         Machine("x64"),
         {Spec().Arch("x64"), Spec().Arch("x64").WithCommands()},
         Query(NoPreferences),
         1},
        {"otherwise the first wins", Machine("x64"), {Spec().Arch("x64"), Spec().Arch("x64")}, Query(NoPreferences), 0},
        {"architecture outranks locale",
         Machine("x64"),
         {Spec().Arch("x86").Loc("en-US"), Spec().Arch("x64").Loc("de-DE")},
         Query([](PackageQuery& q) { q.Locale = "en-US"; }),
         1},
        {"newer minimum Windows is dropped",
         Machine("x64", "10.0.19045.0"),
         {Spec().MinOs("10.0.22000.0"), Spec().Loc("x")},
         Query(NoPreferences),
         1},
        {"older minimum Windows is kept",
         Machine("x64", "10.0.26100.0"),
         {Spec().MinOs("10.0.22000.0")},
         Query(NoPreferences),
         0},
        {"a missing part is lower: 10.0 is below 10.0.0",
         Machine("x64", "10.0"),
         {Spec().MinOs("10.0.0")},
         Query(NoPreferences),
         -1},
        {"a minimum that is no version must equal the target",
         Machine("x64", "10"),
         {Spec().MinOs("10")},
         Query(NoPreferences),
         0},
        {"a minimum that is no version against another target",
         Machine("x64", "10.0.26100.0"),
         {Spec().MinOs("10")},
         Query(NoPreferences),
         -1},
        {"no Windows version: minimum filters pass",
         Machine("x64", std::nullopt),
         {Spec().MinOs("99.0")},
         Query(NoPreferences),
         0},
        {"the query's version wins over the machine's",
         Machine("x64", std::nullopt),
         {Spec().MinOs("10.0.22000")},
         Query([](PackageQuery& q) { q.OsVersion = "10.0.19045"; }),
         -1},
        {"installer type drops installers without one",
         Machine("x64"),
         {Spec(), Spec().Kind("exe"), Spec().Kind("MSI")},
         Query([](PackageQuery& q) { q.InstallerType = "msi"; }),
         2},
        {"scope keeps installers naming none",
         Machine("x64"),
         {Spec().In("machine"), Spec()},
         Query([](PackageQuery& q) { q.InstallScope = "user"; }),
         1},
        {"another platform only is dropped",
         Machine("x64"),
         {Spec().On("Windows.Universal")},
         Query(NoPreferences),
         -1},
        {"unless the query names it",
         Machine("x64"),
         {Spec().On("Windows.Universal")},
         Query([](PackageQuery& q) { q.Platform = "windows.universal"; }),
         0},
        {"an empty wanted platform lets every installer through",
         Machine("x64"),
         {Spec().On("Windows.Universal")},
         Query([](PackageQuery& q) { q.Platform = ""; }),
         0},
        {"all filtered out", Machine("x64"), {Spec().Arch("arm64")}, Query(NoPreferences), -1},
        {"no installers", Machine("x64"), {}, Query(NoPreferences), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Installer> installers;
        for (const auto& spec : c.installers) {
            installers.push_back(Make(spec));
        }
        const auto chosen = InstallerSelection::SelectInstaller(installers, c.query, c.machine);
        // Tested before any indexing, since -1 cast to std::size_t would become a huge index.
        if (c.expected < 0) {
            EXPECT_FALSE(chosen.has_value());
        } else {
            // Leaves the test before an empty optional is dereferenced, which also means that
            // later rows are not run after such a failure.
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, installers[static_cast<std::size_t>(c.expected)]);
        }
    }
}

TEST(InstallerSelection, MachineFactsOfThisSystemNameAKnownArchitectureAndItsWindowsVersion) {
    const MachineFacts facts = MachineFacts::Current();
    // The architecture depends on the host, so any of the four names passes, while platform and
    // version are compared with fixed text.
    EXPECT_TRUE(facts.Architecture == "x64" || facts.Architecture == "arm64" || facts.Architecture == "x86" ||
                facts.Architecture == "neutral");
    EXPECT_EQ(facts.Platform, "Windows.Desktop");
    EXPECT_EQ(facts.WindowsVersion, Text("10.0.22000.0"));
}

TEST(InstallerSelection, TheSystemsWindowsVersionHoldsBackInstallersForNewerReleases) {
    // Alike but for the minimum, with the stricter one first. When the system satisfies both, they
    // tie and the first is expected, so index 1 shows that the first was really filtered out.
    const std::vector<Installer> installers = {Make(Spec().MinOs("10.0.22621.0")), Make(Spec().MinOs("10.0.17763.0"))};
    struct Case {
        const char* name;
        Lumapak::Platform::WindowsVersion system;
        Text osVersion;
        std::optional<std::size_t> expected;
    };
    // The second row needs the system's version to have four parts: 10.0.22621 alone would be
    // below the minimum 10.0.22621.0, because a missing part is lower, and index 1 would be
    // chosen.
    const Case cases[] = {
        {"a release new enough for the first", {10, 0, 22631}, std::nullopt, 0},
        {"exactly the first's minimum", {10, 0, 22621}, std::nullopt, 0},
        {"only the second fits", {10, 0, 19045}, std::nullopt, 1},
        {"none fits", {6, 3, 9600}, std::nullopt, std::nullopt},
        {"the query's version decides over the system's", {6, 3, 9600}, "10.0.22621.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be a named object, as an unnamed temporary would end with this statement, before
        // SelectInstaller runs.
        const Lumapak::Platform::ScopedWindowsVersionOverride system(c.system);
        PackageQuery query;
        query.OsVersion = c.osVersion;
        // Called without machine facts, so the version comes from the overridden system unless the
        // query brings its own.
        const auto chosen = InstallerSelection::SelectInstaller(installers, query);
        // Asks whether an index is present, not whether it is zero; 0 is a valid expectation.
        if (!c.expected) {
            EXPECT_FALSE(chosen.has_value());
        } else {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, installers[*c.expected]);
        }
    }
}

} // namespace
