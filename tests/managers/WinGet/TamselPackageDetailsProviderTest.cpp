// Package details through the built-in core used as a library: the query a package gives, how the
// manifest's fields land in the details, the retry without the installer preference, the
// installer hosts of a version (with the retry without trailing zero segments), and the whole road
// over sources served on the loopback interface.

#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "IndexFixture.h"
#include "LoopbackHttp.h"
#include "ReferenceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

namespace Core = Vestrel::Tamsel::Core;
namespace Http = VkzTest::Http;
using Lumapak::Core::Logging::LevelInfo;
using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Net::Uri;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::Managers::ManagerSource;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDependency;
using Lumapak::PackageEngine::WinGet::InstallerPreference;
using Lumapak::PackageEngine::WinGet::TamselPackageDetailsProvider;
using Provider = TamselPackageDetailsProvider;
using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

// The mark that ends a cell cut short. CreateQuery removes it, repeated ones too, and then asks
// for an inexact match: "Vendor.Ap" followed by two marks gives Id=Vendor.Ap, Exact=False.
const std::string Cut = "\xE2\x80\xA6";

// One manager for the whole program, built on first use. Rows, loggers and the options paths all
// refer to it, so they must see the same object.
std::shared_ptr<EngineTest::ReferenceManager> Manager() {
    static const auto manager = std::make_shared<EngineTest::ReferenceManager>();
    return manager;
}

// The defaults describe an ordinary row from "winget"; a test passes only what it wants blank, cut
// or virtual. One version serves as both installed and available.
std::shared_ptr<Package> Row(const std::string& name, const std::string& id, const std::string& source = "winget",
                             bool virtualSource = false, const std::string& version = "1.0") {
    const auto manager = Manager();
    return std::make_shared<Package>(
        name, id, version, version,
        std::make_shared<ManagerSource>(*manager, source, "https://source.example/", 0, "", virtualSource), manager);
}

// A field left out stays absent, which differs from an empty text: an installer that names no
// scope cannot conflict with a preferred one.
Core::Installer MakeInstaller(Text url, Text scope = {}, Text architecture = {}) {
    Core::Installer installer;
    installer.Url = std::move(url);
    installer.Scope = std::move(scope);
    installer.Architecture = std::move(architecture);
    return installer;
}

// Leaving out the selected installer plays a show in which the core found none that fits, although
// the manifest may still list some.
Core::ShowResult Shown(Text version, std::vector<Core::Installer> installers,
                       std::optional<Core::Installer> selected = std::nullopt) {
    Core::ShowResult result;
    result.Manifest.Version = std::move(version);
    result.Manifest.Installers = Core::MakeList(std::move(installers));
    result.SelectedInstaller = std::move(selected);
    return result;
}

// Counts over everything logged in this process so far, not only by the running test. Callers
// therefore look for a text no other test logs, or compare with a count taken beforehand.
std::size_t CountLogs(int level, const std::string& part) {
    const auto texts = VkzTest::LogTexts(level);
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; }));
}

// --- Queries and the small rules ---------------------------------------------------------------

TEST(TamselDetailsQueryTest, APackageGivesAQueryByWhatItsCellsLeftWhole) {
    // The rows walk through the order of choice. A whole identifier gives an exact query, a cut
    // one an inexact query, and a blank one falls back to the name under the same rule. The source
    // is named only if it is whole, not blank and not virtual, since a wrong source name would
    // hide the package.
    const struct {
        const char* Label;
        std::shared_ptr<Package> Row;
        std::string Version;
        std::string Logged;
    } cases[] = {
        {"identifier, source and version", Row("App", "Vendor.App"), "1.2", "Id=Vendor.App, Source=winget, Exact=True"},
        {"a cut identifier is inexact", Row("App", "Vendor.Ap" + Cut + Cut), "",
         "Id=Vendor.Ap, Source=winget, Exact=False"},
        {"a blank identifier goes by name", Row("Some App", " "), "", "Name=Some App, Source=winget, Exact=True"},
        {"by a cut name", Row("Some A" + Cut, ""), "", "Name=Some A, Source=winget, Exact=False"},
        {"a virtual source is no source", Row("App", "Vendor.App", "Local PC", true), "", "Id=Vendor.App, Exact=True"},
        {"a cut source name is no source", Row("App", "Vendor.App", "wing" + Cut), "", "Id=Vendor.App, Exact=True"},
        {"a blank source name is no source", Row("App", "Vendor.App", " "), " ", "Id=Vendor.App, Exact=True"},
    };
    for (const auto& c : cases) {
        const Core::PackageQuery query = Provider::CreateQuery(*c.Row, c.Version);
        EXPECT_EQ(Provider::FormatQueryForLog(query), c.Logged) << c.Label;
        // A blank version means no version, so both "" and " " leave the field absent.
        EXPECT_EQ(query.Version, c.Version.empty() || c.Version == " " ? Text() : Text(c.Version)) << c.Label;
        // Clears the fields checked above in a copy and compares the rest with a default query, so
        // a field added to the query and filled by CreateQuery fails here until the table covers
        // it.
        Core::PackageQuery rest = query;
        rest.Id = rest.Name = rest.Source = rest.Version = Text();
        rest.Exact = false;
        EXPECT_EQ(rest, Core::PackageQuery()) << c.Label << ": nothing else is set";
    }
    // Filled by hand, because CreateQuery leaves scope and architecture alone; absent fields are
    // skipped in the text, but Exact is printed even when false.
    Core::PackageQuery query;
    query.Id = "A";
    query.InstallScope = "machine";
    query.InstallerArchitecture = "arm64";
    EXPECT_EQ(Provider::FormatQueryForLog(query), "Id=A, Exact=False, Scope=machine, Architecture=arm64");
}

TEST(TamselDetailsQueryTest, DependencyTextsGiveTheirFirstWordAndBracketedVersion) {
    // The name ends at the first blank or opening bracket, and the version is the trimmed text
    // inside the brackets: "  Vendor.Runtime[ 2.1 ]] " gives "Vendor.Runtime" and "2.1". Further
    // words are ignored. A text with no name in front, such as "[14.0] Vendor.Runtime", gives
    // nothing.
    const struct {
        std::string Text_;
        std::optional<PackageDependency> Dependency;
    } cases[] = {
        {"Microsoft.VCRedist.2015+.x64 [14.0]", PackageDependency{"Microsoft.VCRedist.2015+.x64", "14.0", true}},
        {"  Vendor.Runtime[ 2.1 ]] ", PackageDependency{"Vendor.Runtime", "2.1", true}},
        {"Vendor.Tool with several words", PackageDependency{"Vendor.Tool", "", true}},
        {"[14.0] Vendor.Runtime", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Provider::TryCreateDependency(c.Text_), c.Dependency) << c.Text_;
    }
}

TEST(TamselDetailsQueryTest, OnlyTrailingSegmentsOfZerosAreTrimmedFromADigitVersion) {
    const struct {
        const char* Version;
        Text Trimmed;
    } cases[] = {
        {"1.2.0.0", "1.2"}, {"1.0.0", "1"}, {"0.0", "0"}, {"10.00.0", "10"}, {"1.2", {}},          {"1.2.0-beta", {}},
        {"1..0", {}},       {"1", {}},      {"", {}},     {"1.0.x", {}},     {"2.0.1.0", "2.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Provider::TrimTrailingZeroSegments(c.Version), c.Trimmed) << c.Version;
    }
}

TEST(TamselDetailsQueryTest, APreferenceExcludesAnInstallerOnlyWhereBothNameADifferentValue) {
    // Named outside the table because its rows hold references to these lists.
    const std::vector<Core::Installer> userX64{MakeInstaller({}, "user", "x64")};
    const std::vector<Core::Installer> unnamed{MakeInstaller({})};
    // This answer decides whether a second show is worth making. A row is excluded once scope or
    // architecture is named on both sides with different values; letter case does not matter, and
    // a value missing on either side excludes nothing.
    const struct {
        const char* Label;
        const std::vector<Core::Installer>& Installers;
        InstallerPreference Preference;
        bool Excludes;
    } cases[] = {
        {"other scope", userX64, {"machine", {}}, true},
        {"other architecture", userX64, {{}, "arm64"}, true},
        {"same values in other case", userX64, {"USER", "X64"}, false},
        {"no preference", userX64, {}, false},
        {"installers name nothing", unnamed, {"machine", "x86"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Provider::PreferenceExcludesAnInstaller(c.Installers, c.Preference), c.Excludes) << c.Label;
    }
}

TEST(TamselDetailsQueryTest, PlatformWindowsVersionAndArchitectureRulesMatchTheMachine) {
    // An empty platform list fits anywhere; otherwise one desktop entry is enough, in any letter
    // case.
    EXPECT_TRUE(Provider::MatchesCurrentPlatform({}));
    EXPECT_TRUE(Provider::MatchesCurrentPlatform({"Windows.Universal", "windows.desktop"}));
    EXPECT_FALSE(Provider::MatchesCurrentPlatform({"Windows.Universal"}));

    // Missing segments count as zero, so "10.0" fits "10.0.0", and a fifth segment does not raise
    // the minimum. Texts that are no version fit only when equal apart from letter case. An absent
    // minimum or an unknown current version holds nothing back.
    const struct {
        const char* Minimum;
        const char* Current;
        bool Matches;
    } versions[] = {
        {"", "10.0.19045.0", true},
        {"10.0.17763.0", "10.0.19045.0", true},
        {"10.0.22000.0", "10.0.19045", false},
        {"10.0", "10.0.0", true},
        {"10.0.0.0.7", "10.0.0.0", true},
        {"beta", "BETA", true},
        {"beta", "10.0.19045.0", false},
        {"10.0.1", "", true},
    };
    for (const auto& c : versions) {
        EXPECT_EQ(Provider::MatchesCurrentOsVersion(c.Minimum, std::string_view(c.Current)), c.Matches)
            << c.Minimum << " on " << c.Current;
    }
    // Without a second argument the version comes from the machine, unlike in the table above,
    // which is independent of it.
    EXPECT_TRUE(Provider::MatchesCurrentOsVersion("10.0.22000.0")) << "the stand-in runs the first Windows 11 build";
    EXPECT_FALSE(Provider::MatchesCurrentOsVersion("10.0.26100.0"));

    // The machine's own architecture comes first, then neutral, then those it can run besides. The
    // name is matched by exact case here: "X64" is taken as unknown and leaves only "neutral".
    const auto preferred = Provider::PreferredArchitectures("x64");
    EXPECT_EQ(preferred, (Strings{"x64", "neutral", "x86"}));
    EXPECT_EQ(Provider::PreferredArchitectures("arm64"), (Strings{"arm64", "neutral", "x64", "x86"}));
    EXPECT_EQ(Provider::PreferredArchitectures("X64"), Strings{"neutral"});
    // On an x64 machine its own architecture ranks highest, neutral next in any letter case, and
    // x86 behind both. An installer that names none gets 0, below the listed ones but above arm64,
    // which is not on the list and gets -1.
    const struct {
        Text Architecture;
        std::int32_t Rank;
    } ranks[] = {{"x64", 5}, {"NEUTRAL", 4}, {"x86", 1}, {{}, 0}, {"arm64", -1}};
    for (const auto& c : ranks) {
        EXPECT_EQ(Provider::ArchitectureRank(c.Architecture, "x64", preferred), c.Rank)
            << c.Architecture.value_or("none");
    }
    // The value depends on where the test runs, so only the set of possible answers is checked.
    const auto current = Provider::CurrentArchitecture();
    EXPECT_TRUE(current == "x64" || current == "x86" || current == "arm64" || current == "neutral") << current;
}

TEST(TamselDetailsQueryTest, TheConfiguredPreferenceComesFromThePackagesOwnOptionsWhenTheyOverride) {
    using Lumapak::PackageEngine::Packages::InstallOptionsFactory;
    const auto plain = Row("App", "Vendor.App");
    const auto own = Row("Own", "Vendor.Own");
    // Both paths are asked of the factory, so the files are written where the provider will read
    // them: one under the manager's key, one under the package's.
    const auto managerFile =
        InstallOptionsFactory::TryResolveOptionsPath(InstallOptionsFactory::StoragePath::Get(*Manager()));
    const auto ownFile = InstallOptionsFactory::TryResolveOptionsPath(InstallOptionsFactory::StoragePath::Get(*own));
    // Both paths are dereferenced below, so the test stops here if either could not be resolved.
    ASSERT_TRUE(managerFile && ownFile);
    std::filesystem::create_directories(managerFile->parent_path());
    VkzTest::WriteFile(*managerFile, R"({"InstallationScope":"user","Architecture":"x86"})");
    // OverridesNextLevelOpts makes these options replace the manager's as a whole, not field by
    // field. The unrecognised "Arm64" therefore leaves the architecture absent and does not bring
    // back the manager's "x86".
    VkzTest::WriteFile(*ownFile,
                       R"({"InstallationScope":"machine","Architecture":"Arm64","OverridesNextLevelOpts":true})");

    EXPECT_EQ(Provider::GetConfiguredInstallerPreference(*plain), (InstallerPreference{"user", "x86"}))
        << "no options of its own: the manager's";
    EXPECT_EQ(Provider::GetConfiguredInstallerPreference(*own), (InstallerPreference{"machine", std::nullopt}))
        << "its own options, whole; the architecture's letter case does not match";
}

// --- Applying a show result -------------------------------------------------------------------

TEST(TamselDetailsApplyTest, VersionAndInstallerFieldsAreReplacedWhileDescriptiveOnesFillOnlyBlanks) {
    const auto row = Row("App", "Vendor.App");
    auto& details = row->Details();
    // Each starting value meets one rule: an old version and installer type to be replaced, texts
    // and tags to be kept, a blank publisher to be filled, and a stale dependency to be thrown
    // out.
    details.AvailableVersion = "0.9";
    details.Description = "Kept";
    details.Publisher = " ";
    details.HomepageUrl = "https://old.example/";
    details.InstallerType = "zip";
    details.Tags = {"mine"};
    details.Dependencies = {PackageDependency{"Stale", "", false}};

    // Two installers and none selected, so the first has to be used; the second is there to show
    // that it is not.
    Core::ShowResult result = Shown("1.2", {MakeInstaller("https://dl.example/app.msi"), MakeInstaller("https://x/")});
    auto& manifest = result.Manifest;
    manifest.Description = "New description";
    manifest.Publisher = "Vendor";
    manifest.Author = " ";
    manifest.License = "MIT";
    manifest.ReleaseNotes = "Fixes";
    manifest.PackageUrl = "https://vendor.example/app";
    manifest.LicenseUrl = "not an address";
    manifest.ReleaseNotesUrl = "https://vendor.example/notes";
    manifest.Tags = Core::MakeList<std::string>({"tools"});
    manifest.PackageDependencies =
        Core::MakeList<std::string>({"Vendor.Runtime [14.0]", "Vendor.Tool and more", "[1.0] nothing"});
    // A reference into the result's own list, so the fields set below are part of what
    // ApplyShowResult sees.
    auto& first = manifest.Installers->front();
    first.Sha256 = "ABCDEF";
    first.InstallerType = "msi";
    first.ReleaseDate = "2024-05-01";
    first.PackageDependencies = Core::MakeList<std::string>({"VENDOR.RUNTIME [14.0]", "Vendor.Other"});

    Strings measured;
    // Records each address it is asked to measure, so the test can tell how often and for which
    // installer the size was looked up.
    Provider::ApplyShowResult(details, result, [&](const Uri& address) {
        measured.push_back(address.ToString());
        return std::int64_t{4096};
    });

    EXPECT_EQ(details.AvailableVersion, "1.2");
    EXPECT_EQ(details.Description, "Kept");
    EXPECT_EQ(details.Publisher, "Vendor") << "a blank text is filled";
    EXPECT_EQ(details.Author, std::nullopt) << "a blank value fills nothing";
    EXPECT_EQ(details.License, "MIT");
    EXPECT_EQ(details.ReleaseNotes, "Fixes");
    EXPECT_EQ(details.HomepageUrl, "https://old.example/") << "an address already there stays";
    EXPECT_EQ(details.LicenseUrl, std::nullopt) << "no absolute address";
    EXPECT_EQ(details.ReleaseNotesUrl, "https://vendor.example/notes");
    // Tags already present are neither replaced nor merged with the manifest's "tools".
    EXPECT_EQ(details.Tags, Strings{"mine"});
    EXPECT_EQ(details.InstallerHash, "ABCDEF") << "without a selected installer the first one counts";
    EXPECT_EQ(details.InstallerType, "msi");
    EXPECT_EQ(details.UpdateDate, "2024-05-01");
    EXPECT_EQ(details.InstallerUrl, "https://dl.example/app.msi");
    EXPECT_EQ(details.InstallerSize, 4096);
    // One lookup, and none for the second installer.
    EXPECT_EQ(measured, Strings{"https://dl.example/app.msi"});
    // The list is built anew, manifest first and installer second. "Vendor.Tool and more" keeps
    // its first word, "[1.0] nothing" yields no entry, and the installer's "VENDOR.RUNTIME [14.0]"
    // repeats an id already there apart from its letter case. That leaves three entries.
    EXPECT_EQ(details.Dependencies,
              (std::vector<PackageDependency>{
                  {"Vendor.Runtime", "14.0", true}, {"Vendor.Tool", "", true}, {"Vendor.Other", "", true}}));
}

TEST(TamselDetailsApplyTest, TheSelectedInstallerCountsAndOnlyAnAbsentDescriptionFallsBack) {
    // The short description steps in only when the manifest has no description at all. An empty
    // one is present, so it stops the fallback, and being blank it fills nothing.
    const struct {
        const char* Label;
        Text Description;
        Text Expected;
    } cases[] = {
        {"absent: the short description", {}, "Short"},
        {"empty: stays blank", "", {}},
    };
    for (const auto& c : cases) {
        const auto row = Row("App", "Vendor.App");
        auto& details = row->Details();
        // Given a relative address and its own hash, so the test can tell the selected installer
        // from the listed one, whose address would be usable.
        auto selected = MakeInstaller("relative/setup.exe");
        selected.Sha256 = "SELECTED";
        Core::ShowResult result = Shown("2.0", {MakeInstaller("https://first.example/")}, selected);
        result.Manifest.Description = c.Description;
        result.Manifest.ShortDescription = "Short";
        bool measured = false;
        Provider::ApplyShowResult(details, result, [&](const Uri&) {
            measured = true;
            return std::int64_t{1};
        });
        EXPECT_EQ(details.Description, c.Expected) << c.Label;
        EXPECT_EQ(details.InstallerHash, "SELECTED");
        EXPECT_EQ(details.InstallerUrl, std::nullopt) << "a relative address is no installer address";
        // With no usable address there is nothing to measure, and the provider must not fall back
        // to the first installer's address.
        EXPECT_FALSE(measured);
    }
}

// --- Loading with a scripted show -------------------------------------------------------------

class ScriptedShow {
public:
    // The answer may return a result or throw, which plays a core that could not serve the query.
    explicit ScriptedShow(std::function<Core::ShowResult(const Core::PackageQuery&)> answer)
        : answer_(std::move(answer)) {}
    // The returned function holds a pointer to this object, so the ScriptedShow must outlive the
    // provider that uses it; the tests declare it first.
    Provider::ShowFunction Function() {
        return [this](const Core::PackageQuery& query) {
            // Kept before the answer is given, so a query whose answer throws is counted as well.
            queries.push_back(query);
            return answer_(query);
        };
    }
    // The queries in the order they came: index 0 is the first attempt, index 1 the retry.
    std::vector<Core::PackageQuery> queries;

private:
    std::function<Core::ShowResult(const Core::PackageQuery&)> answer_;
};

TEST(TamselDetailsLoadTest, WhenThePreferenceLeavesNoInstallerItShowsAgainWithoutIt) {
    ScriptedShow show([](const Core::PackageQuery& query) {
        // Lists the same user-scope installer both times but selects it only when the query names
        // no scope, so the first show ends without a selection and the second with one.
        auto installer = MakeInstaller("https://dl.example/app.exe", "user", "x64");
        auto result = Shown("1.0", {installer}, query.InstallScope ? std::nullopt : std::optional(installer));
        // Both answers carry this warning, yet the log below holds it once: only the result that
        // is finally used has its warnings written.
        result.Warnings = Core::MakeList<std::string>({"Failed when searching source 'rest'"});
        return result;
    });
    Provider provider(
        show.Function(), [](const Uri&) { return std::int64_t{7}; },
        [](const auto&) {
            return InstallerPreference{"machine", "x64"};
        });
    const auto row = Row("App", "Vendor.App");
    NativeTaskLogger log(Manager().get(), LoggableTaskType::LoadPackageDetails);

    EXPECT_TRUE(provider.LoadPackageDetails(row->Details(), log));

    ASSERT_EQ(show.queries.size(), 2u);
    EXPECT_EQ(show.queries[0].InstallScope, "machine");
    EXPECT_EQ(show.queries[0].InstallerArchitecture, "x64");
    // The retry drops scope and architecture together, though only the scope was in conflict, and
    // keeps the rest of the query.
    EXPECT_EQ(show.queries[1].InstallScope, std::nullopt);
    EXPECT_EQ(show.queries[1].InstallerArchitecture, std::nullopt);
    EXPECT_EQ(show.queries[1].Id, "Vendor.App");
    // Exact lines in exact order: the first query is logged with its preference, and the retry is
    // announced without logging its query again.
    EXPECT_EQ(log.InfoLines(),
              (Strings{"Loading WinGet installer metadata with Tamsel",
                       " Query: Id=Vendor.App, Source=winget, Exact=True, Scope=machine, Architecture=x64",
                       " No installer matches the configured scope/architecture, retrying without them",
                       " Tamsel warning: Failed when searching source 'rest'"}));
    // The general log gets the same facts as one line, and only once although two shows were made.
    EXPECT_EQ(CountLogs(LevelInfo, "Loading WinGet installer metadata with Tamsel. Query: Id=Vendor.App, "
                                   "Source=winget, Exact=True, Scope=machine, Architecture=x64"),
              1u);
    EXPECT_EQ(row->Details().InstallerSize, 7);
}

TEST(TamselDetailsLoadTest, NoSecondShowWhenThePreferenceExcludesNothing) {
    // Nothing is selected here either, but the installer names no scope or architecture. The
    // preference cannot be the cause, so a second show would give the same answer.
    ScriptedShow show([](const Core::PackageQuery&) { return Shown("1.0", {MakeInstaller({})}); });
    Provider provider(show.Function(), {}, [](const auto&) { return InstallerPreference{"machine", "x64"}; });
    const auto row = Row("App", "Vendor.App");
    NativeTaskLogger log(Manager().get(), LoggableTaskType::LoadPackageDetails);
    EXPECT_TRUE(provider.LoadPackageDetails(row->Details(), log));
    EXPECT_EQ(show.queries.size(), 1u);
}

TEST(TamselDetailsLoadTest, AFailureIsLoggedAndAnsweredFalseKeepingWhatWasWritten) {
    // The two cases fail at different points: the show itself, before anything is written, and the
    // size lookup, when part of the details is already filled.
    const struct {
        const char* Label;
        bool ShowFails;
        std::string Message;
    } cases[] = {
        {"nothing matched", true, "no package matched the supplied query"},
        {"the size could not be read", false, "size lookup failed"},
    };
    for (const auto& c : cases) {
        ScriptedShow show([&](const Core::PackageQuery&) -> Core::ShowResult {
            if (c.ShowFails) {
                throw Lumapak::Core::InvalidOperationError(c.Message);
            }
            auto result = Shown("3.0", {MakeInstaller("https://dl.example/a.exe")});
            result.Manifest.Publisher = "Vendor";
            return result;
        });
        Provider provider(
            show.Function(), [&](const Uri&) -> std::int64_t { throw Lumapak::Core::IoError(c.Message); },
            [](const auto&) { return InstallerPreference{}; });
        const auto row = Row("App", "Vendor.App");
        NativeTaskLogger log(Manager().get(), LoggableTaskType::LoadPackageDetails);

        EXPECT_FALSE(provider.LoadPackageDetails(row->Details(), log)) << c.Label;

        // Each case has its own message, so the count of one is not blurred by the other case's
        // warning.
        EXPECT_EQ(CountLogs(LevelWarn, "Could not load WinGet installer metadata with Tamsel for package Vendor.App: " +
                                           c.Message),
                  1u)
            << c.Label;
        const auto errors = log.ErrorLines();
        ASSERT_EQ(errors.size(), 1u) << c.Label;
        EXPECT_NE(errors[0].find(c.Message), std::string::npos) << errors[0];
        // Nothing is rolled back: the publisher was written before the size lookup failed and
        // stays, while a failed show leaves it absent.
        EXPECT_EQ(row->Details().Publisher, c.ShowFails ? Text() : Text("Vendor")) << c.Label;
    }
}

// --- Installer hosts --------------------------------------------------------------------------

Core::ShowResult WithAddresses(const std::string& version, const Strings& addresses) {
    // Selects the last address, so it can be told apart from the first one; an empty list gives no
    // selection.
    std::vector<Core::Installer> installers;
    for (const auto& address : addresses) {
        installers.push_back(MakeInstaller(address));
    }
    return Shown(version, installers, installers.empty() ? std::nullopt : std::optional(installers.back()));
}

TEST(TamselInstallerHostsTest, AVersionTheSourceStoresWithoutTrailingZerosIsFoundOnTheSecondAttempt) {
    ScriptedShow show([](const Core::PackageQuery& query) {
        // Plays a source that stores "1.2" and reports any other text, "1.2.0" included, as not
        // found.
        if (query.Version != "1.2") {
            throw Lumapak::Core::InvalidOperationError("no package matched the supplied query");
        }
        // The first two addresses differ only in the letter case of the host and must give one
        // entry; the blank and the relative one have no host and are skipped without failing the
        // lookup.
        return WithAddresses("1.2", {"https://dl.vendor.example/a.exe", "https://DL.Vendor.example/b.exe", " ",
                                     "relative/c.exe", "https://cdn.vendor.example/c.exe"});
    });
    const auto row = Row("App", "Vendor.App");
    // Taken before the lookup, since other tests may log the same text.
    const auto warnings = CountLogs(LevelWarn, "Could not resolve installer URLs");

    // Scope and architecture are passed on to the query as given; the first recorded query is
    // checked for both.
    const auto hosts =
        Provider::TryGetInstallerHostsForVersion(*row, "1.2.0", show.Function(), false, "machine", "x64");

    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (Provider::HostSet{"cdn.vendor.example", "dl.vendor.example"}));
    ASSERT_EQ(show.queries.size(), 2u);
    EXPECT_EQ(show.queries[0].Version, "1.2.0");
    EXPECT_EQ(show.queries[0].InstallScope, "machine");
    EXPECT_EQ(show.queries[0].InstallerArchitecture, "x64");
    EXPECT_EQ(CountLogs(LevelWarn, "Could not resolve installer URLs"), warnings) << "the first attempt logs nothing";

    // With the flag true only the installer the core selected counts, here the last one, so the
    // other host drops out.
    const auto selected = Provider::TryGetInstallerHostsForVersion(*row, "1.2", show.Function(), true, {}, {});
    EXPECT_EQ(selected, (Provider::HostSet{"cdn.vendor.example"})) << "only the selected installer's";
}

TEST(TamselInstallerHostsTest, WhenEveryAttemptFailsOnlyTheLastOneIsLogged) {
    const auto row = Row("App", "Vendor.App");
    // Answers every query with "1.3", so both attempts, "1.2.0" and then "1.2", get a version they
    // did not ask for. A differing manifest version counts as a failed attempt, although the show
    // itself succeeded.
    ScriptedShow otherVersion([](const Core::PackageQuery&) { return WithAddresses("1.3", {"https://a.example/"}); });
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "1.2.0", otherVersion.Function(), false, {}, {}),
              std::nullopt);
    EXPECT_EQ(CountLogs(LevelInfo, "Tamsel returned manifest version '1.3' when '1.2' was requested for Vendor.App; "
                                   "treating as not found"),
              1u);
    // The first attempt met the same mismatch but stays silent, because another one was still to
    // come.
    EXPECT_EQ(CountLogs(LevelInfo, "when '1.2.0' was requested"), 0u);

    ScriptedShow failing(
        [](const Core::PackageQuery&) -> Core::ShowResult { throw Lumapak::Core::InvalidOperationError("boom"); });
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "2.5", failing.Function(), false, {}, {}), std::nullopt);
    EXPECT_EQ(CountLogs(LevelWarn, "Could not resolve installer URLs for Vendor.App version 2.5: boom"), 1u)
        << "a version with nothing to trim is the last attempt";
    // "2.5" ends in no zero segment, so the provider stops after one query.
    EXPECT_EQ(failing.queries.size(), 1u);

    // The show succeeds, but a relative address has no host. The answer is absent instead of an
    // empty set, so a caller cannot mistake it for a version known to have no hosts.
    ScriptedShow noAddress([](const Core::PackageQuery&) { return WithAddresses("4.0", {"relative.exe"}); });
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "4.0", noAddress.Function(), false, {}, {}), std::nullopt)
        << "no absolute address, no hosts";
    // Asked for the selected installer only, the lookup does not fall back to the listed one, even
    // though that has a usable address.
    ScriptedShow noSelected([](const Core::PackageQuery&) { return Shown("4.0", {MakeInstaller("https://a/")}); });
    EXPECT_EQ(Provider::TryGetInstallerHostsForVersion(*row, "4.0", noSelected.Function(), true, {}, {}), std::nullopt);
}

} // namespace
