// The core-executable back end end to end: the WinGet manager's listings, sources, versions and
// details through the real stand-in over the fixture sources, and the row rules over scripted
// answers where the fixture machine cannot produce the record.

#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/TamselCliPackageDetailsProvider.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"
#include "Lumapak/Platform/IndirectString.h"

#include "TamselStandinFixture.h"
#include "WinGetManagerSupport.h"
#include "WingetStandin.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDetails;

namespace {

// "id name installed -> offered @source", "!" after the source when the version is unreported.
std::vector<std::string> Rows(const PackageList& rows) {
    // The order of the rows is kept, so a comparison with this result also checks the order of the
    // listing. A row without a source prints "-" in its place.
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(row->Id() + " " + row->Name() + " " + row->Version() + " -> " + row->NewVersion() + " @" +
                        (row->Source() ? row->Source()->Name() : "-") + (row->VersionIsUnknown() ? "!" : ""));
    }
    return texts;
}

// Compares the whole message at that one level. Tests that know just a part of the text search
// LogTexts themselves.
bool Logged(int level, const std::string& text) {
    const auto texts = VkzTest::LogTexts(level);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Leaves the error text and the exit code as the case type sets them; a test that needs a failing
// run fills those in afterwards.
VkzTest::WingetCase Answer(std::vector<std::string> arguments, std::string output) {
    VkzTest::WingetCase answer;
    answer.Arguments = std::move(arguments);
    answer.Output = std::move(output);
    return answer;
}

// Answers as a details provider would, filling one field.
class ScriptedDetails final : public ITamselPackageDetailsProvider {
public:
    // The back end shares this object, so a test can change the answer after the back end is made
    // and the next load returns it.
    bool Answer = true;
    bool LoadPackageDetails(PackageDetails& details, NativeTaskLogger& log) override {
        // Filled before the answer is given, so a refused load still leaves a publisher behind.
        // The details test relies on this to see that the provider was asked in its false case
        // too.
        details.Publisher = "Scripted";
        log.Log("loading");
        return Answer;
    }
};

// The manager and its back end over the stand-in; settings in a data folder of the test's own.
class TamselBackEnd : public VkzTest::Tamsel::TamselStandinTest {
protected:
    // Members are built before this body runs, so the temporary folder already has its path here,
    // and settings written by a test body land in it.
    TamselBackEnd() { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data.Path()); }
    ~TamselBackEnd() override {
        // The active back end is static state that outlives the fixture. This body runs before the
        // members are destroyed, so the pointer is cleared while the helper and its manager still
        // exist, and the folder override is lifted before the folder object goes.
        WinGet::SetActiveBackEnd(nullptr);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
    }
    void SetUp() override {
        // The base set-up comes first; after it this fixture's helper takes the place of whatever
        // back end was active.
        TamselStandinTest::SetUp();
        WinGet::SetActiveBackEnd(helper);
    }

    // Makes a second back end for another program, bound to the same manager and the same scripted
    // details, and makes it the active one. It stays so until the next change or the destructor.
    // The fixture's own helper remains usable by direct calls.
    std::shared_ptr<TamselCliHelper> Over(const std::filesystem::path& program) {
        auto other = std::make_shared<TamselCliHelper>(*manager, program, details);
        WinGet::SetActiveBackEnd(other);
        return other;
    }

    // The order of these members matters: the helper's initializer uses the manager and the
    // details, so they are declared before it. Destruction runs the other way, so the helper
    // releases its hold before the manager, which it was given by reference, loses the fixture's.
    VkzTest::TempDir data;
    std::shared_ptr<WinGet> manager = std::make_shared<WinGet>();
    std::shared_ptr<ScriptedDetails> details = std::make_shared<ScriptedDetails>();
    std::shared_ptr<TamselCliHelper> helper =
        std::make_shared<TamselCliHelper>(*manager, Run().ExecutablePath, details);
};

} // namespace

TEST_F(TamselBackEnd, InstalledAndUpdateListingsBecomeRowsInTheirSources) {
    EXPECT_EQ(Rows(helper->GetInstalledPackages_UnSafe()),
              (std::vector<std::string>{"Ex.Tool Tool 1.0 -> 1.0 @main", "Ex.Widget Widget 3.0 -> 3.0 @main"}));
    // An installed row carries its installed version as the new one too. Ex.Tool therefore reads
    // "1.0 -> 1.0" here and offers nothing, although the update listing below has 2.0 for it.
    for (const auto& row : helper->GetInstalledPackages_UnSafe()) {
        EXPECT_FALSE(row->OffersUpdate());
    }
    const auto updates = helper->GetAvailableUpdates_UnSafe();
    EXPECT_EQ(Rows(updates), std::vector<std::string>{"Ex.Tool Tool 1.0 -> 2.0 @main"});
    EXPECT_TRUE(updates.front()->OffersUpdate());
    // Compares addresses: the row's source must belong to this very manager, not to an equal one.
    EXPECT_EQ(&updates.front()->Source()->Manager(), manager.get());
}

// With the core executable preferred, the manager's own factory makes this back end and lists through it.
TEST_F(TamselBackEnd, TheManagerChoosesItForTheCoreExecutableAndListsThroughIt) {
    VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
    VkzTest::TempDir install;
    // The override holds for the whole process, so it is lifted again below before the first
    // ASSERT. A failing ASSERT returns from the test at once and would leave the override pointing
    // at a deleted folder.
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install.Path());
    std::filesystem::create_symlink(Run().ExecutablePath, install.Path() / "tamsel.exe");
    VkzTest::ScopedEnv cli("LUMAPAK_WINGET_CLI", "tamsel");
    VkzTest::UnelevatedToken token;
    // Made after the folder, the link and the environment variable are in place, because
    // Initialize is where the back end gets chosen.
    auto chosen = std::make_shared<WinGet>();
    chosen->Initialize();
    const auto backEnd = WinGet::ActiveBackEnd();
    const auto installed = chosen->GetInstalledPackages();
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
    ASSERT_TRUE(chosen->IsReady());
    ASSERT_NE(backEnd, nullptr);
    EXPECT_EQ(backEnd->Kind(), BackEndKind::TamselCli);
    EXPECT_NE(std::dynamic_pointer_cast<TamselCliHelper>(backEnd), nullptr);
    EXPECT_EQ(Rows(installed),
              (std::vector<std::string>{"Ex.Tool Tool 1.0 -> 1.0 @main", "Ex.Widget Widget 3.0 -> 3.0 @main"}));
}

// An update whose upgrade never sticks is hidden every time; one the last upgrade installed is hidden
// once, its record consumed.
TEST_F(TamselBackEnd, StuckAndAlreadyInstalledUpdatesAreHidden) {
    // Each entry of listings is what one call must return, so its length is the number of calls
    // made for that case. An empty entry means the update is hidden in that call.
    struct Case {
        const char* name;
        const char* attempts;
        const char* upgraded;
        std::vector<std::vector<std::string>> listings;
    };
    const std::vector<std::string> shown = {"Ex.Tool Tool 1.0 -> 2.0 @main"};
    // A record of attempts is a count, a line feed and the version tried. "3\n2.0" hides the
    // offered 2.0 in both listings, "2\n2.0" is one short of the threshold, and "5\n1.5" has
    // attempts enough but for another version. The upgraded record "2.0" hides the first listing
    // and is gone by the second.
    const Case cases[] = {
        {"nothing recorded", nullptr, nullptr, {shown, shown}},
        {"stuck at the offered version", "3\n2.0", nullptr, {{}, {}}},
        {"attempts below the threshold", "2\n2.0", nullptr, {shown}},
        {"stuck at another version", "5\n1.5", nullptr, {shown}},
        {"already upgraded to the offered version", nullptr, "2.0", {{}, shown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records go before each case. The settings last for the whole test, so the three
        // attempts of the second case would otherwise still hide the row in the last one.
        Settings::RemoveDictionaryKey(Settings::K::WinGetUpgradeAttempts, "Ex.Tool");
        Settings::RemoveDictionaryKey(Settings::K::WinGetAlreadyUpgradedPackages, "Ex.Tool");
        if (c.attempts) {
            Settings::SetDictionaryItem(Settings::K::WinGetUpgradeAttempts, "Ex.Tool", std::string(c.attempts));
        }
        if (c.upgraded) {
            Settings::SetDictionaryItem(Settings::K::WinGetAlreadyUpgradedPackages, "Ex.Tool", std::string(c.upgraded));
        }
        // Nothing is reset between the listings of one case: the second call must see what the
        // first left in the settings.
        for (const auto& expected : c.listings) {
            EXPECT_EQ(Rows(helper->GetAvailableUpdates_UnSafe()), expected);
        }
    }
}

TEST_F(TamselBackEnd, SearchSourcesAndVersionsComeFromTheProgram) {
    // A search row puts the found version in both places, so Ex.Tool shows 2.0 twice here although
    // the installed listing has it at 1.0.
    EXPECT_EQ(Rows(helper->FindPackages_UnSafe("tool")),
              (std::vector<std::string>{"Ex.Tool Tool 2.0 -> 2.0 @main", "Ex.QuoteTool Quote Tool 0.5 -> 0.5 @main"}));
    EXPECT_EQ(Rows(helper->FindPackages_UnSafe("remote")),
              std::vector<std::string>{"Ex.Remote Remote Tool 1.5 -> 1.5 @rest"});

    const auto sources = helper->GetSources_UnSafe();
    std::vector<std::string> names;
    for (const auto& source : sources) {
        names.push_back(source->Name() + " " + source->Url());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"main " + server.Url("/main"), "rest " + server.Url("/api/")}));

    // The package is tied to the first listed source, main, and both its versions come back,
    // newest first.
    const auto tool = std::make_shared<Package>("Tool", "Ex.Tool", "1.0", "2.0", sources.front(), manager);
    EXPECT_EQ(helper->GetInstallableVersions_Unsafe(tool), (std::vector<std::string>{"2.0", "1.0"}));
    // A cut identifier selects by name.
    const auto cut =
        std::make_shared<Package>("Remote Tool", "Ex.Rem\xE2\x80\xA6", "1.0", "1.0", sources.back(), manager);
    // The three bytes at the end of the identifier are the UTF-8 form of the ellipsis, the mark of
    // a text cut for display. No package has such an identifier, so the lookup goes by the full
    // name instead, still with an exact match.
    EXPECT_EQ(helper->GetInstallableVersions_Unsafe(cut), (std::vector<std::string>{"1.5", "1.0"}));
    // The last call on record is the one of the cut package, so this must be read before anything
    // else runs the program.
    const auto calls = Calls();
    EXPECT_EQ(calls.back(),
              (std::vector<std::string>{"show", "--name", "Remote Tool", "--exact", "--versions", "--output", "json"}));
}

// An empty query asks each listed source on its own; one that fails is logged and the rest still come.
TEST_F(TamselBackEnd, AnEmptyQueryBrowsesEachSourceOnItsOwn) {
    const auto rows = helper->FindPackages_UnSafe("");
    // "rest" answers the empty query with no match.
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row->Id() + "@" + row->Source()->Name());
    }
    // Sorted because the check is about which packages come, not about the order in which the rows
    // of the sources are joined.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"Ex.QuoteTool@main", "Ex.Tool@main", "Ex.Widget@main"}));
    std::vector<std::vector<std::string>> browses;
    // The record also holds runs that are not searches, so those are left out before the browse
    // commands are compared. The order of the commands does count: main before rest, each with its
    // own source and a limit of 100.
    for (const auto& call : Calls()) {
        if (call.front() == "search") {
            browses.push_back(call);
        }
    }
    EXPECT_EQ(browses, (std::vector<std::vector<std::string>>{
                           {"search", "--query", "", "--source", "main", "--count", "100", "--output", "json"},
                           {"search", "--query", "", "--source", "rest", "--count", "100", "--output", "json"}}));
}

// A source whose search fails is logged and adds nothing; one with a relative address is not listed.
TEST_F(TamselBackEnd, ABrowsedSourceThatFailsIsLoggedAndTheOthersStillCome) {
    // Three sources are exported: "bad" fails, "good" answers, and "near" has a relative address.
    // No search is scripted for "near", as it must be dropped before the browse.
    VkzTest::WingetStandin standin;
    standin.Add(Answer({"source", "export", "--output", "json"},
                       R"({"Sources":[{"Name":"bad","Arg":"https://bad.example/"},)"
                       R"({"Name":"good","Arg":"https://good.example/"},{"Name":"near","Arg":"relative/feed"}]})"));
    VkzTest::WingetCase broken =
        Answer({"search", "--query", "", "--source", "bad", "--count", "100", "--output", "json"}, "");
    broken.Error = "index is corrupt\n";
    broken.ExitCode = 1;
    standin.Add(broken);
    standin.Add(Answer(
        {"search", "--query", "", "--source", "good", "--count", "100", "--output", "json"},
        R"({"Warnings":[],"Matches":[{"SourceName":"good","SourceKind":"Rest","Id":"Ex.Good","Name":"Good"}]})"));
    const auto scripted = Over(standin.Program());
    // The match names no version at all. Both places then show "Unknown", but the row is not
    // flagged as having an unknown version, or it would end in "!".
    EXPECT_EQ(Rows(scripted->FindPackages_UnSafe("")),
              std::vector<std::string>{"Ex.Good Good Unknown -> Unknown @good"});
    // The line feed that ends the program's error text is cut before the message is built, and the
    // message names both the source and the exit code.
    EXPECT_TRUE(
        Logged(Lumapak::Core::Logging::LevelWarn,
               "Could not list the packages of the WinGet source bad: Tamsel exited with code 1: index is corrupt"));
}

TEST_F(TamselBackEnd, DetailsGetTheManifestAddressAndTheProvidersLoggedAnswer) {
    struct Case {
        const char* source;
        const char* id;
        bool loaded;
        std::optional<std::string> address;
    };
    // For the winget source the address takes the first letter in lower case and turns the dots
    // into folders: Example.Tools.App gives e/Example/Tools/App. An identifier without a dot is
    // used twice, as in w/Widget/Widget. The store address takes the identifier as it is, and a
    // source of another name gets no address.
    const Case cases[] = {
        {"winget", "Example.Tools.App", true,
         std::string(WinGetManifestAddress::CommunityManifestsAddress) + "e/Example/Tools/App"},
        {"winget", "Widget", false, std::string(WinGetManifestAddress::CommunityManifestsAddress) + "w/Widget/Widget"},
        {"msstore", "9NBLGGH4NNS1", true, std::string(WinGetManifestAddress::StoreProductAddress) + "9NBLGGH4NNS1"},
        {"main", "Ex.Tool", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Set before the load, as the provider reads it during the call. The Widget case refuses
        // and must still get its manifest address: the address does not depend on the provider's
        // answer.
        details->Answer = c.loaded;
        const auto source = std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(
            *manager, c.source, "https://example.invalid/");
        const auto package = std::make_shared<Package>(c.id, c.id, "1.0", "1.0", source, manager);
        PackageDetails loaded(*package);
        helper->GetPackageDetails_UnSafe(loaded);
        EXPECT_EQ(loaded.ManifestUrl, c.address);
        EXPECT_EQ(loaded.Publisher, "Scripted");
        // Each load opens a log of its own, so the newest one belongs to this case. It must be
        // closed by now, with 0 for a provider that answered true and 1 for one that answered
        // false.
        const auto log = std::dynamic_pointer_cast<NativeTaskLogger>(manager->TaskLogger()->Operations().back());
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->TaskType(), LoggableTaskType::LoadPackageDetails);
        EXPECT_FALSE(log->IsOpen());
        EXPECT_EQ(log->ReturnCode(), c.loaded ? 0 : 1);
    }
}

// The row rules over records the fixture machine cannot produce: unreported versions, launcher games,
// resource names, inferred sources, rows without an offered version.
TEST_F(TamselBackEnd, ListedRecordsFollowTheRowRules) {
    // The same six records answer both the upgrade and the list command, so that the rules of the
    // two listings can be compared record by record.
    VkzTest::WingetStandin standin;
    const std::string matches =
        R"({"Warnings":[],"Matches":[)"
        R"({"Name":"Game","Id":"Steam App 440","LocalId":"ARP\\Machine\\X64\\Steam App 440","InstalledVersion":"1","AvailableVersion":"2"},)"
        R"({"Name":"Mystery","Id":"Ex.Mystery","LocalId":"ARP\\Machine\\X64\\mystery","InstalledVersion":"Unknown","AvailableVersion":"4.0"},)"
        R"({"Name":"Current","Id":"Ex.Current","LocalId":"ARP\\Machine\\X64\\current","InstalledVersion":"1.0"},)"
        R"({"Name":"ms-resource:AppName","Id":"Ex.Store","LocalId":"MSIX\\Example.App_1.0.0.0_x64__abc","InstalledVersion":"1.0","AvailableVersion":"1.1","SourceName":"main"},)"
        R"({"Name":"ms-resource:Title","Id":"ARP\\Machine\\X64\\thing","LocalId":"ARP\\Machine\\X64\\thing","InstalledVersion":"2.0","AvailableVersion":"2.1"},)"
        R"({"Name":"ms-resource:Label","Id":"Ex.Portable","LocalId":"ARP\\User\\X64\\portable","InstalledVersion":"3.0","AvailableVersion":"3.1","InstallLocation":"C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Packages\\Ex.Portable"}]})";
    standin.Add(Answer({"upgrade", "--include-unknown", "--output", "json"}, matches));
    standin.Add(Answer({"list", "--output", "json"}, matches));
    std::vector<std::string> asked;
    // The loader notes each reference and resolves none, which forces the fallback names. The
    // lambda holds a reference to a local variable and the loader is set for the whole process, so
    // it is taken out again right after the listing.
    Lumapak::Platform::SetFakeIndirectStringLoader([&](std::string_view reference) -> std::optional<std::string> {
        asked.emplace_back(reference);
        return std::nullopt;
    });
    // The last upgrade went to the offered version: that hides a row with a reported installed
    // version once, never one whose installed version is unknown (it shows the recorded version).
    Settings::SetDictionaryItem(Settings::K::WinGetAlreadyUpgradedPackages, "Ex.Mystery", std::string("4.0"));
    // The recorded 1.1 equals the version offered for Ex.Store, whose installed version is
    // reported as 1.0, so the row is hidden in the first update listing.
    Settings::SetDictionaryItem(Settings::K::WinGetAlreadyUpgradedPackages, "Ex.Store", std::string("1.1"));
    const auto backEnd = Over(standin.Program());

    const auto updates = backEnd->GetAvailableUpdates_UnSafe();
    Lumapak::Platform::SetFakeIndirectStringLoader({});
    // Six records leave three rows. The Steam game is skipped, Ex.Current has no offered version,
    // and Ex.Store is hidden by its record. Ex.Portable names no source, but its install location
    // lies under WinGet\Packages, which gives winget. Its unresolved name gives way to its
    // identifier, while the row with an ARP identifier keeps the raw resource name.
    EXPECT_EQ(Rows(updates), (std::vector<std::string>{
                                 "Ex.Mystery Mystery 4.0 -> 4.0 @Local PC!",
                                 "ARP\\Machine\\X64\\thing ms-resource:Title 2.0 -> 2.1 @Local PC",
                                 "Ex.Portable Ex.Portable 3.0 -> 3.1 @winget",
                             }));
    EXPECT_TRUE(Logged(Lumapak::Core::Logging::LevelInfo,
                       "Skipping the update of Steam App 440, since it was installed by Steam"));
    // Two forms are tried for one name, first with "Resources/" and then without it. The package's
    // full name comes from the local identifier after "MSIX\", and the part before its first
    // underscore, Example.App, names the resource map. The rows with ARP local identifiers cause
    // no lookup.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"@{Example.App_1.0.0.0_x64__abc?ms-resource://Example.App/Resources/AppName}",
                                        "@{Example.App_1.0.0.0_x64__abc?ms-resource://Example.App/AppName}"}));

    // A stuck loop hides the row whatever its installed version.
    Settings::SetDictionaryItem(Settings::K::WinGetUpgradeAttempts, "Ex.Mystery", std::string("3\n4.0"));
    // Three attempts at 4.0 reach the threshold for the offered 4.0. The row is counted in its
    // full printed form, which the first listing did contain.
    const auto again = Rows(backEnd->GetAvailableUpdates_UnSafe());
    EXPECT_EQ(std::count(again.begin(), again.end(), "Ex.Mystery Mystery 4.0 -> 4.0 @Local PC!"), 0);

    const auto installed = Rows(backEnd->GetInstalledPackages_UnSafe());
    // An ASSERT, since the lines below index into the list. The installed listing keeps all six
    // records: neither the Steam rule nor the upgrade records remove a row here.
    ASSERT_EQ(installed.size(), 6u);
    // The game is listed under its local identifier with Steam as its source. The offered version
    // 2 in the record is ignored, so the row reads "1 -> 1".
    EXPECT_EQ(installed[0], "ARP\\Machine\\X64\\Steam App 440 Game 1 -> 1 @Steam");
    EXPECT_EQ(installed[1], "Ex.Mystery Mystery 4.0 -> 4.0 @Local PC!");
    EXPECT_EQ(installed[2], "Ex.Current Current 1.0 -> 1.0 @Local PC");
    // The resource name could not be resolved, so the name part of the package's full name,
    // Example.App, stands in for it.
    EXPECT_EQ(installed[3], "Ex.Store Example.App 1.0 -> 1.0 @main");
}

// A required list printed as null is invalid data for each of its four readers, never a list to
// walk; through the manager the listing ends incomplete with the reader's error.
TEST_F(TamselBackEnd, ANullRequiredListFailsItsReaderAndTheListingIsIncomplete) {
    VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
    // Apart from the version run, the scripted runs exit normally and print well-formed JSON. The
    // null in place of the list is the sole reason to refuse them.
    VkzTest::WingetStandin standin;
    standin.Add(Answer({"--version"}, "0.1.0-standin\n"));
    standin.Add(Answer({"upgrade", "--include-unknown", "--output", "json"}, R"({"Matches":null,"Warnings":[]})"));
    standin.Add(Answer({"list", "--output", "json"}, R"({"Matches":null,"Warnings":[]})"));
    standin.Add(Answer({"search", "--query", "tool", "--output", "json"}, R"({"Matches":null,"Warnings":[]})"));
    standin.Add(Answer({"show", "--id", "Ex.Tool", "--exact", "--versions", "--output", "json"},
                       R"({"Package":{"SourceName":"main","SourceKind":"PreIndexed","Id":"Ex.Tool","Name":"Tool"},)"
                       R"("Versions":null})"));
    const auto backEnd = Over(standin.Program());
    // Passes when the call throws InvalidDataError with the JSON path of the list in its message.
    // A call that returns is recorded as a failure, and an exception of another type leaves the
    // lambda and fails the test.
    const auto refused = [](const std::function<void()>& call, const std::string& member) {
        try {
            call();
            ADD_FAILURE() << member << " was read";
        } catch (const Lumapak::Core::InvalidDataError& error) {
            EXPECT_NE(std::string(error.what()).find(member), std::string::npos) << error.what();
        }
    };
    refused([&] { backEnd->GetAvailableUpdates_UnSafe(); }, "$.Matches");
    refused([&] { backEnd->GetInstalledPackages_UnSafe(); }, "$.Matches");
    refused([&] { backEnd->FindPackages_UnSafe("tool"); }, "$.Matches");
    // The package sits in the local source, so its show command carries no "--source" and matches
    // the scripted arguments.
    const auto tool =
        std::make_shared<Package>("Tool", "Ex.Tool", "1.0", "2.0", manager->GetLocalSource("Ex.Tool"), manager);
    refused([&] { backEnd->GetInstallableVersions_Unsafe(tool); }, "$.Versions");

    // From here the same answers go through a manager that finds the program by itself. The direct
    // calls above threw; here the error must turn into an empty list, a set flag and a logged
    // message.
    VkzTest::TempDir install;
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install.Path());
    std::filesystem::create_symlink(standin.Program(), install.Path() / "tamsel.exe");
    VkzTest::ScopedEnv cli("LUMAPAK_WINGET_CLI", "tamsel");
    VkzTest::UnelevatedToken token;
    auto chosen = std::make_shared<WinGet>();
    chosen->Initialize();
    bool incomplete = false;
    const auto installed = chosen->GetInstalledPackages(incomplete);
    // Lifted before the ASSERT below, which would return from the test with the override still in
    // force.
    Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
    ASSERT_TRUE(chosen->IsReady());
    EXPECT_TRUE(installed.empty());
    EXPECT_TRUE(incomplete);
    const auto errors = VkzTest::LogTexts(Lumapak::Core::Logging::LevelError);
    // Searches for a part of the text, since the logged message may say more than the path.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& text) { return text.find("$.Matches") != std::string::npos; }));
}

// A name the indirect strings resolve is shown, and kept for the process.
TEST(TamselCliHelperNames, AResolvedResourceNameIsShownAndCached) {
    int lookups = 0;
    // Refuses the first form of the reference, the one with "Resources/", and resolves the second.
    // One full resolution therefore costs two lookups.
    Lumapak::Platform::SetFakeIndirectStringLoader([&](std::string_view reference) -> std::optional<std::string> {
        ++lookups;
        return std::string(reference).ends_with("?ms-resource://Cached.App/AppName}")
                   ? std::optional<std::string>("Example App")
                   : std::nullopt;
    });
    // There is no local identifier here, so the package's full name is taken from the identifier
    // itself. The prefix is in capitals and must still be recognised. Resolved names are kept for
    // the process, so the package is one that no other test here uses.
    Vestrel::Tamsel::Core::ListMatch match;
    match.Name = "MS-RESOURCE:AppName";
    match.Id = "MSIX\\Cached.App_2.0.0.0_x64__k";
    EXPECT_EQ(TamselCliHelper::ResolveDisplayName(match), "Example App");
    EXPECT_EQ(TamselCliHelper::ResolveDisplayName(match), "Example App");
    // Taken out before the end of the test because the loader refers to the local counter.
    Lumapak::Platform::SetFakeIndirectStringLoader({});
    // Two lookups for two calls: the first call made both, and the second was answered from the
    // kept name.
    EXPECT_EQ(lookups, 2);
    // Shorter than the resource prefix and without its colon, so it is an ordinary name and comes
    // back unchanged.
    match.Name = "ms-resourc";
    EXPECT_EQ(TamselCliHelper::ResolveDisplayName(match), "ms-resourc");
}

// --- The index refresh ---------------------------------------------------------------------------

namespace {

struct RefreshCase {
    const char* name;
    bool tamsel;
    bool proxy;
    int exitCode;
    std::vector<std::string> arguments;
};

class IndexRefresh : public WinGetTest::WinGetFixture {};

} // namespace

// "source update" of the chosen executable, with the proxy only for winget.exe; its exit code goes to
// its task log alone, and every run counts.
TEST_F(IndexRefresh, RunsSourceUpdateOfTheChosenExecutableAndCountsEveryRun) {
    // The address stays set for all the cases, and the EnableProxy switch decides in each. The
    // last case has the switch on and still expects no proxy option, as it runs the core
    // executable.
    Settings::SetValue(Settings::K::ProxyURL, "http://proxy.example:8080");
    const RefreshCase cases[] = {
        {"winget.exe with a proxy",
         false,
         true,
         0,
         {"source", "update", "--disable-interactivity", "--proxy", "http://proxy.example:8080"}},
        {"winget.exe failing", false, false, 1, {"source", "update", "--disable-interactivity"}},
        {"core executable with a proxy", true, true, 0, {"source", "update"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::Set(Settings::K::EnableProxy, c.proxy);
        // Declared inside the loop so that the environment variable is put back at the end of each
        // round, before the next case makes its manager.
        std::optional<VkzTest::ScopedEnv> cli;
        if (c.tamsel) {
            cli.emplace("LUMAPAK_WINGET_CLI", "tamsel");
            ShipTamsel();
        }
        standin_.Add(WinGetTest::Answer(c.arguments, "Updating all sources...\nDone\n", "", c.exitCode));
        // A new manager for each case, made once the switch, the variable and the scripted answer
        // are in place, because the executable is chosen while it initializes.
        auto manager = std::make_shared<WinGet>(WinGetTest::ReferenceOptions());
        manager->Initialize();
        ASSERT_EQ(manager->UsesTamselExecutable(), c.tamsel);
        // The counter is static and shared by all managers of the process, so the test checks its
        // growth by one and not its value.
        const auto before = WinGet::IndexRefreshCount();
        // This form lets no error out for the failing case: exit code 1 must show up in the task
        // log while the run is counted like the others.
        manager->RefreshPackageIndexesSafely();
        EXPECT_EQ(WinGet::IndexRefreshCount(), before + 1);
        const auto calls = standin_.Calls();
        EXPECT_EQ(calls.back(), c.arguments);
        const auto log = std::dynamic_pointer_cast<Lumapak::PackageEngine::Logging::ProcessTaskLogger>(
            manager->TaskLogger()->Operations().back());
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->TaskType(), LoggableTaskType::RefreshIndexes);
        EXPECT_EQ(log->ReturnCode(), c.exitCode);
        EXPECT_EQ(log->StdOutLines().front(), "Updating all sources...");
    }
}

// The refresh's task log cuts winget's output as every other run's log does: spinner frames end
// in lone carriage returns, lines in CR LF, and nothing follows the last line end.
TEST_F(IndexRefresh, ItsTaskLogCutsTheSpinnerFramesIntoLines) {
    // With the proxy off the command has exactly the scripted arguments.
    Settings::Set(Settings::K::EnableProxy, false);
    standin_.Add(WinGetTest::Answer({"source", "update", "--disable-interactivity"},
                                    "   - \r   \\ \rUpdating all sources...\r\nDone\r\n", "warning\r\n"));
    auto manager = std::make_shared<WinGet>(WinGetTest::ReferenceOptions());
    manager->Initialize();
    manager->RefreshPackageIndexesSafely();
    const auto log = std::dynamic_pointer_cast<Lumapak::PackageEngine::Logging::ProcessTaskLogger>(
        manager->TaskLogger()->Operations().back());
    ASSERT_NE(log, nullptr);
    // The output has four line ends, two lone carriage returns and two CR LF pairs, and gives four
    // entries. A pair counts as one end, so no empty entry follows "Updating all sources...". The
    // blanks inside the spinner frames are kept.
    EXPECT_EQ(log->StdOutLines(), (std::vector<std::string>{"   - ", "   \\ ", "Updating all sources...", "Done"}));
    EXPECT_EQ(log->StdErrLines(), (std::vector<std::string>{"warning"}));
}

// Outside a listing a hung refresh dies at 120 s on the engine's clock: the tree is killed, the lock
// freed, the run counted and the failure logged.
TEST_F(IndexRefresh, AHungRefreshOutsideAListingDiesAfterItsLimitAndFreesTheLock) {
    Settings::Set(Settings::K::EnableProxy, false);
    auto hang = WinGetTest::Answer({"source", "update", "--disable-interactivity"}, "");
    // The run does not end by itself, so nothing but the limit can finish the refresh.
    hang.Hang = true;
    standin_.Add(hang);
    auto manager = std::make_shared<WinGet>(WinGetTest::ReferenceOptions());
    manager->Initialize();
    // In force before the refresh starts, so that its limit is measured on this clock and the test
    // need not wait two real minutes. The clock is declared before the override and so outlives
    // it.
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride clockOverride(clock);
    const auto before = WinGet::IndexRefreshCount();
    // Runs on a thread of its own, because the call blocks until this thread moves the clock. It
    // is the form that lets the error out, which the future then carries over.
    auto running = std::async(std::launch::async, [&] { manager->RefreshPackageIndexes(); });
    // The record also covers the run made while the manager initialized, so the second entry is
    // the refresh. Moving the clock before that run is on record could come ahead of the limit.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return standin_.Calls().size() >= 2; }));
    // The budget is armed before the start, so the started run is waiting on it now.
    clock.Advance(WinGet::SourceUpdateTimeout - std::chrono::seconds(1));
    // At 119 of 120 seconds the refresh must still be waiting. A wait of zero asks for the state
    // without spending real time.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.Advance(std::chrono::seconds(1));
    // Waits for the thread to finish and throws its error again here, so the checks below see the
    // state after the clean-up.
    EXPECT_THROW(running.get(), Lumapak::Core::TimeoutError);
    EXPECT_EQ(WinGet::IndexRefreshCount(), before + 1);
    // The lock taken here is a temporary and is given back at the end of the statement.
    EXPECT_TRUE(AcquireCliLock().OwnsLock()) << "the lock was freed";
    const auto errors = VkzTest::LogTexts(Lumapak::Core::Logging::LevelError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.starts_with("WinGet could not update its source indexes: ");
    }));
}

// --- Details through the core executable ---------------------------------------------------------

TEST_F(TamselBackEnd, DetailsFromTheExecutableTryItsSourcesAndFillTheChosenInstaller) {
    // The provider asks this function for the size of an installer instead of the network. The
    // list shows that it was asked once, for the chosen installer's address, and its 4096 must
    // arrive as the installer size.
    std::vector<std::string> sized;
    TamselCliPackageDetailsProvider provider(Run().ExecutablePath, [&](const Lumapak::Core::Net::Uri& address) {
        sized.push_back(address.OriginalString());
        return std::int64_t{4096};
    });
    const auto local = manager->GetLocalSource("ARP\\Machine\\X64\\tool");
    const auto tool = std::make_shared<Package>("Tool", "Ex.Tool", "1.0", "2.0", local, manager);
    PackageDetails loaded(*tool);
    NativeTaskLogger log(manager.get(), LoggableTaskType::LoadPackageDetails);
    ASSERT_TRUE(provider.LoadPackageDetails(loaded, log));
    EXPECT_EQ(loaded.InstallerUrl, "https://example.invalid/setup.exe");
    EXPECT_EQ(loaded.InstallerSize, 4096);
    EXPECT_EQ(sized, std::vector<std::string>{"https://example.invalid/setup.exe"});
    EXPECT_FALSE(loaded.AvailableVersion.has_value()) << "the version is left alone";
    // The local source is no catalogue: the show runs source-less first, and that answers.
    auto shows = Calls();
    EXPECT_EQ(shows.back(), (std::vector<std::string>{"show", "--id", "Ex.Tool", "--exact", "--output", "json"}));

    // A package no source knows is asked of each exported source in turn, then fails.
    const auto missing = std::make_shared<Package>("Gone", "Ex.Gone", "1.0", "1.0", local, manager);
    PackageDetails none(*missing);
    NativeTaskLogger failing(manager.get(), LoggableTaskType::LoadPackageDetails);
    EXPECT_FALSE(provider.LoadPackageDetails(none, failing));
    // The list is used again, now for the runs about the missing package alone.
    shows.clear();
    for (const auto& call : Calls()) {
        // In a show command the third argument is the identifier after "--id". The size is checked
        // first because the record holds commands of other shapes, such as the export of the
        // sources between the shows.
        if (call.size() > 2 && call[2] == "Ex.Gone") {
            shows.push_back(call);
        }
    }
    EXPECT_EQ(shows, (std::vector<std::vector<std::string>>{
                         {"show", "--id", "Ex.Gone", "--exact", "--output", "json"},
                         {"show", "--id", "Ex.Gone", "--exact", "--source", "main", "--output", "json"},
                         {"show", "--id", "Ex.Gone", "--exact", "--source", "rest", "--output", "json"}}));
    // The failure must leave its reason in the task log it was given, not just a false result.
    EXPECT_FALSE(failing.ErrorLines().empty());
}

// A failed show names what the executable printed on either stream, or its exit code alone.
TEST_F(TamselBackEnd, AFailedShowGivesWhatTheExecutablePrintedOrItsExitCode) {
    struct Case {
        const char* name;
        std::string output;
        std::string error;
        int exitCode;
        std::string message;
    };
    // Blanks at the outer ends are cut first, so output made of blanks counts as nothing printed
    // and the exit code is named. In the last case standard error comes first, then CR LF, then
    // standard output. The line feed that ended the error text is no longer at an outer end and
    // stays, which gives "\n\r\n" in the middle.
    const Case cases[] = {
        {"nothing printed", "", "", 1, "Tamsel exited with code 1."},
        {"only blanks printed", " \r\n", "\t\n", 3, "Tamsel exited with code 3."},
        {"only standard output", "No package found matching input criteria.\r\n", "", 1,
         "No package found matching input criteria."},
        {"both, standard error first", "partial output\n", "  the index is locked\n", 2,
         "the index is locked\n\r\npartial output"},
    };
    // A named source that is not the local one, so the show is asked of it with "--source main".
    const auto source = std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(
        *manager, "main", "https://example.invalid/main", 0, "", false);
    const auto tool = std::make_shared<Package>("Tool", "Ex.Tool", "1.0", "2.0", source, manager);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case: the same command gets a different answer each time, and the record of
        // calls must hold the runs of this case alone.
        VkzTest::WingetStandin standin;
        VkzTest::WingetCase answer;
        answer.Arguments = {"show", "--id", "Ex.Tool", "--exact", "--source", "main", "--output", "json"};
        answer.Output = c.output;
        answer.Error = c.error;
        answer.ExitCode = c.exitCode;
        standin.Add(answer);
        TamselCliPackageDetailsProvider provider(standin.Program());
        PackageDetails shown(*tool);
        NativeTaskLogger log(manager.get(), LoggableTaskType::LoadPackageDetails);
        EXPECT_FALSE(provider.LoadPackageDetails(shown, log));
        // Exactly one run: when the package's own source fails, the other sources are not tried,
        // unlike for a package of the local source.
        EXPECT_EQ(standin.Calls(), std::vector<std::vector<std::string>>{answer.Arguments});
        EXPECT_TRUE(Logged(Lumapak::Core::Logging::LevelWarn,
                           "Could not load WinGet installer metadata with bundled Tamsel CLI for package Ex.Tool: " +
                               c.message));
    }
}

TEST(TamselCliManifest, TheInstallerFitsThePreferenceElseAnyAndTextsOnlyFillBlanks) {
    struct Case {
        const char* name;
        InstallerPreference preference;
        const char* url;
    };
    // The root gives defaults for the installers. The second has no scope and takes "user" from
    // the root, but it has a release date of its own. The relative PackageUrl and the blank and
    // null tags are there to be dropped.
    const std::string manifest =
        R"({"Publisher":"Ex Corp","ShortDescription":"Short","PackageUrl":"relative","Tags":["a"," ",null],)"
        R"("ReleaseDate":"2024-01-01","Scope":"user","Installers":[)"
        R"({"Architecture":"x64","Scope":"machine","InstallerUrl":"https://e.example/machine.exe","InstallerSha256":"AA"},)"
        R"({"Architecture":"x64","InstallerUrl":"https://e.example/user.exe","ReleaseDate":"2024-02-02"},)"
        R"({"Architecture":"x64","Platform":["Windows.Universal"],"InstallerUrl":"https://e.example/uwp.exe"}]})";
    // The preference holds the scope, then the architecture. For "user" the first installer is out
    // by its own machine scope, and the second fits through the root. None has arm64, so the third
    // case chooses as if nothing were preferred and gets the first in the list.
    const Case cases[] = {
        {"machine scope", {std::string("machine"), std::nullopt}, "https://e.example/machine.exe"},
        {"user scope from the root default", {std::string("user"), std::nullopt}, "https://e.example/user.exe"},
        {"an architecture none offers falls back to no preference",
         {std::nullopt, std::string("arm64")},
         "https://e.example/machine.exe"},
    };
    auto owner = std::make_shared<WinGet>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto package =
            std::make_shared<Package>("P", "Ex.P", "1.0", "1.0", owner->Properties().DefaultSource, owner);
        PackageDetails details(*package);
        // A publisher already present must survive, although the manifest has "Ex Corp". The
        // description is still blank and is filled from ShortDescription.
        details.Publisher = "Kept";
        TamselCliPackageDetailsProvider::ApplyManifestJson(details, manifest, c.preference,
                                                           [](const Lumapak::Core::Net::Uri&) { return 7; });
        EXPECT_EQ(details.InstallerUrl, c.url);
        EXPECT_EQ(details.Publisher, "Kept");
        EXPECT_EQ(details.Description, "Short");
        EXPECT_FALSE(details.HomepageUrl.has_value());
        EXPECT_EQ(details.Tags, std::vector<std::string>{"a"});
        // The release date follows the chosen installer: the second one's own date goes before the
        // root's, and the first one falls back to the root's 2024-01-01.
        EXPECT_EQ(details.UpdateDate, std::string(c.url).ends_with("user.exe") ? "2024-02-02" : "2024-01-01");
    }
    const auto package = std::make_shared<Package>("P", "Ex.P", "1.0", "1.0", owner->Properties().DefaultSource, owner);
    PackageDetails broken(*package);
    // A null tag is passed over, as above, but a number is the wrong type and makes the manifest
    // invalid. The size function can be empty because this manifest lists no installer.
    EXPECT_THROW(TamselCliPackageDetailsProvider::ApplyManifestJson(broken, R"({"Tags":[1]})", {}, {}),
                 Lumapak::Core::InvalidDataError);
    // Cut-off JSON ends in the same error type as a wrong value, so a caller has one type to
    // catch.
    EXPECT_THROW(TamselCliPackageDetailsProvider::ApplyManifestJson(broken, "{", {}, {}),
                 Lumapak::Core::InvalidDataError);
}
