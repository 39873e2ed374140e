// The pip manager's own rules over a scripted interpreter: the choice of the update route, the
// table reports, the search through the index client and version order.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Names.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include "FakeTool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine;
using Lumapak::Core::SettingsEngine::Settings;

// Two header lines come before the rows, in the column layout pip prints; the manager has to skip
// them.
const std::string InstalledTable = "Package Version\n------- -------\nalpha   1.0\nbeta    2.0\n";
const std::string OutdatedTable =
    "Package Version Latest Type\n------- ------- ------ -----\nalpha   1.0     1.1    wheel\n";

// An index client whose answers the test sets.
class FakeIndexClient final : public Pip::IPipIndexClient {
public:
    // Turns up again as the address of the manager's source in the test of the installed rows.
    std::string RootAddress() const override { return "http://index.test/"; }
    bool OffersIndexRoute() const override { return true; }
    bool IsIndexFileFresh() override { return fresh; }
    std::shared_ptr<const std::vector<std::string>> GetOrRefreshIndex(Logging::NativeTaskLogger&) override {
        indexRequests.fetch_add(1);
        // Each call hands out its own copy of the names, so a result stays as it was even if the
        // test changes the list afterwards.
        return std::make_shared<const std::vector<std::string>>(names);
    }
    std::vector<std::string> SelectSearchMatches(const std::vector<std::string>& index,
                                                 std::string_view query) override {
        std::vector<std::string> matches;
        // Plain, case-sensitive substring search: "alp" finds "alpha" and "alpine" but not "beta".
        std::copy_if(index.begin(), index.end(), std::back_inserter(matches),
                     [&](const std::string& name) { return name.find(query) != std::string::npos; });
        return matches;
    }
    Lumapak::Core::Runtime::Task<std::optional<std::string>> FetchLatestVersionAsync(std::string name) override {
        if (const auto it = latest.find(name); it != latest.end()) {
            return Lumapak::Core::Runtime::FromResult(std::optional<std::string>(it->second));
        }
        // A name without a scripted version gives a failed task, not an empty optional, so the
        // search has to cope with an exception for one name among several.
        return Lumapak::Core::Runtime::FromException<std::optional<std::string>>(
            std::make_exception_ptr(Lumapak::Core::IoError("lookup failed")));
    }
    Interfaces::PackageList GetAvailableUpdatesFromIndex(Pip::Pip& manager,
                                                         const Lumapak::Core::Versions::PythonVersion& v) override {
        indexRoutes.fetch_add(1);
        interpreter = v.ToString();
        // The identifier shows which route was taken: the index route yields "from-index 1.0 2.0",
        // pip's own table "alpha 1.0 1.1".
        return {manager.MakePackage("from-index", "1.0", "2.0")};
    }

    // Atomic, like the counters, because the pre-warm reads it on a pool thread while the test
    // thread changes it.
    std::atomic<bool> fresh{false};
    std::vector<std::string> names = {"alpha", "alpine", "beta"};
    std::map<std::string, std::string> latest;
    std::atomic<int> indexRequests{0};
    std::atomic<int> indexRoutes{0};
    std::string interpreter;
};

// An interpreter that answers the calls pip's manager makes and notes each call's arguments: a fake
// tool (FakeTool.h); any other call fails.
class ScriptedPip : public ::testing::Test {
protected:
    ScriptedPip() : override_(client_) {
        // The fallback for calls without an answer of their own. Its exit code makes an unplanned
        // call show up as a failure instead of passing as empty output.
        tool_.Answer(EngineTest::FakeTool::AnyCall, "", 3, "unexpected call\n");
        Answer("version", "pip 24.0 from /x/pip (python 3.12)\n");
        Answer("list", InstalledTable);
        Answer("outdated", OutdatedTable);
        Answer("config", "");
        Answer("interpreter", "3.12.1\n");
    }
    // The argument texts of each kind of call (a listing-only listing asks for columns).
    static std::vector<std::string> CallsOf(const std::string& name) {
        static const std::map<std::string, std::vector<std::string>> calls{
            {"version", {"-m pip --version"}},
            {"list", {"-m pip list", "-m pip list --format=columns"}},
            {"outdated", {"-m pip list --outdated", "-m pip list --outdated --format=columns"}},
            {"config", {"-m pip config list"}},
            {"interpreter", {"-c import sys; print('%d.%d.%d' % sys.version_info[:3])"}},
        };
        // A misspelt name throws here, so it cannot silently script nothing.
        return calls.at(name);
    }
    void Answer(const std::string& name, const std::string& text, std::optional<int> code = std::nullopt) {
        // Every spelling of the call gets the same answer, so a test need not know whether the
        // manager will ask for columns.
        for (const auto& call : CallsOf(name)) {
            tool_.Answer(call, text, code.value_or(0));
        }
    }
    std::vector<std::string> Calls() const { return tool_.Calls(); }
    int CallsStartingWith(const std::string& prefix) const {
        const auto calls = Calls();
        // Counts by prefix, so "-m pip list" also covers the --outdated listings, and "-c " covers
        // the version question put to the interpreter.
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // Each initialisation pre-warms the index on the pool; the client must outlive that work.
    void TearDown() override {
        for (const auto& pip : made_) {
            EXPECT_TRUE(VkzTest::WaitUntil([&] {
                const auto logs = pip->TaskLogger()->Operations();
                return std::none_of(logs.begin(), logs.end(), [](const auto& log) { return log->IsOpen(); });
            }));
        }
    }
    std::shared_ptr<Pip::Pip> Ready() {
        auto pip = std::make_shared<Pip::Pip>(interpreter_);
        // Keeps the manager alive until TearDown has waited for its logs to close, even if the
        // test has already let go of it.
        made_.push_back(pip);
        pip->Initialize();
        EXPECT_TRUE(pip->IsReady());
        return pip;
    }
    static std::vector<std::string> Ids(const Interfaces::PackageList& packages) {
        std::vector<std::string> ids;
        for (const auto& package : packages) {
            // Identifier, version and new version in one text. An installed row without an update
            // repeats its version, as in "alpha 1.0 1.0".
            ids.push_back(package->Id() + " " + package->Version() + " " + package->NewVersion());
        }
        return ids;
    }

    VkzTest::TempDir dir_;
    // The members are built in this order: the tool needs the directory, the interpreter path
    // needs the tool, and the override needs the client. Destruction runs backwards, so the
    // managers go first and the client outlives its override.
    EngineTest::FakeTool tool_{dir_.Path(), "python3"};
    fs::path interpreter_ = tool_.Path();
    // The machine's own pip settings would count as a custom index.
    VkzTest::ScopedEnv indexUrl_{"PIP_INDEX_URL", std::nullopt}, extraIndexUrl_{"PIP_EXTRA_INDEX_URL", std::nullopt},
        noIndex_{"PIP_NO_INDEX", std::nullopt}, findLinks_{"PIP_FIND_LINKS", std::nullopt};
    FakeIndexClient client_;
    Pip::ScopedPipIndexClientOverride override_;
    std::vector<std::shared_ptr<Pip::Pip>> made_;
};

TEST_F(ScriptedPip, TheUpdateRouteIsProbedOncePerInitialisation) {
    auto pip = Ready();
    EXPECT_EQ(Ids(pip->GetAvailableUpdates()), (std::vector<std::string>{"from-index 1.0 2.0"}));
    EXPECT_EQ(client_.interpreter, "3.12.1");
    EXPECT_EQ(Ids(pip->GetAvailableUpdates()), (std::vector<std::string>{"from-index 1.0 2.0"}));
    // Two listings but one probe: the route found by the first is kept for the second.
    EXPECT_EQ(CallsStartingWith("-m pip config list"), 1);
    EXPECT_EQ(CallsStartingWith("-c "), 1);

    // The setting is read on every listing; the probe is not run again.
    Settings::Set(Settings::K::DisablePipHttpUpdateCheck, true);
    // With the index route switched off the listing comes from pip's table, although the probe had
    // allowed the index.
    EXPECT_EQ(Ids(pip->GetAvailableUpdates()), (std::vector<std::string>{"alpha 1.0 1.1"}));
    EXPECT_EQ(CallsStartingWith("-m pip config list"), 1);
    // Still two, one for each of the first two listings; the one made with the setting on went
    // past the client.
    EXPECT_EQ(client_.indexRoutes.load(), 2);
    // Has to be off again before the next listing, otherwise the fresh probe could not lead back
    // to the index route and the count of three below would fail.
    Settings::Set(Settings::K::DisablePipHttpUpdateCheck, false);

    pip->Initialize();
    (void)pip->GetAvailableUpdates();
    EXPECT_EQ(CallsStartingWith("-m pip config list"), 2) << "each initialisation probes afresh";
    EXPECT_EQ(client_.indexRoutes.load(), 3);
}

TEST_F(ScriptedPip, ACustomIndexOrAnUnknownInterpreterKeepsUpdatesOnPipsRoute) {
    // An empty version keeps whatever answer the tool already has. Since the tool is shared by all
    // the cases, those that set a version text come last; a case with an empty version placed
    // after them would inherit their text.
    const struct Case {
        const char* name;
        std::optional<std::string> indexUrl;
        std::string config;
        std::optional<int> configCode;
        std::optional<int> interpreterCode;
        std::string version;
        bool indexRoute;
    } cases[] = {
        {"blank PIP_INDEX_URL is no custom index", "  ", "", std::nullopt, std::nullopt, "", true},
        {"PIP_INDEX_URL set", "http://mirror.test/simple/", "", std::nullopt, std::nullopt, "", false},
        {"index-url in the configuration", std::nullopt, "global.index-url='http://mirror.test/simple'\n", std::nullopt,
         std::nullopt, "", false},
        {"an unreadable configuration counts as none", std::nullopt, "", 1, std::nullopt, "", true},
        {"the interpreter does not answer, the version text does", std::nullopt, "", std::nullopt, 1,
         "pip 24.0 from /x/pip (python 3.11)", true},
        {"neither tells the version", std::nullopt, "", std::nullopt, 1, "pip 24.0 from /x/pip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so a variable set by one case is gone before the next
        // begins.
        std::optional<VkzTest::ScopedEnv> indexUrl;
        if (c.indexUrl) {
            indexUrl.emplace("PIP_INDEX_URL", *c.indexUrl);
        }
        Answer("config", c.config, c.configCode);
        // With an exit code the interpreter prints nothing and fails, which leaves the text of the
        // version call as the other source for the Python version: "(python 3.11)" is enough for
        // the index route, a text without that part is not.
        Answer("interpreter", c.interpreterCode ? "" : "3.12.1\n", c.interpreterCode);
        if (!c.version.empty()) {
            Answer("version", c.version + "\n");
        }
        // The route is settled once per initialisation, so each case needs a manager of its own.
        auto pip = Ready();
        const auto before = client_.indexRoutes.load();
        const auto updates = Ids(pip->GetAvailableUpdates());
        // The client and its counter are shared by all the cases, so only the growth during this
        // one counts.
        EXPECT_EQ(client_.indexRoutes.load() - before, c.indexRoute ? 1 : 0);
        EXPECT_EQ(updates, (std::vector<std::string>{c.indexRoute ? "from-index 1.0 2.0" : "alpha 1.0 1.1"}));
    }
    // Read after the loop: the first expected warning belongs to the last case, the second to the
    // case whose configuration call exits with 1.
    const auto warnings = VkzTest::LogTexts();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Pip: the Python version could not be determined, available updates will keep being listed "
                        "through the pip CLI"),
              warnings.end());
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& text) {
        return text.rfind("Pip: the pip configuration could not be read (pip list failed: ", 0) == 0;
    }));
}

TEST_F(ScriptedPip, AMalformedTableIsReportedAndItsRowsStay) {
    // "broken" has no second column. Normal listing drops that line, keeps the two good rows and
    // reports the gap through the flag.
    Answer("list", InstalledTable + "broken\n");
    auto pip = Ready();
    bool incomplete = false;
    EXPECT_EQ(Ids(pip->GetInstalledPackages(incomplete)), (std::vector<std::string>{"alpha 1.0 1.0", "beta 2.0 2.0"}));
    EXPECT_TRUE(incomplete);

    // Fetched before the scope is entered, so the same lines can be parsed again under the
    // stricter rule below.
    const auto lines = pip->RunPipCommand({"list"}, Logging::LoggableTaskType::ListInstalledPackages);
    // While this object lives, a malformed row is an error instead of a flag: the table that gave
    // two rows above now makes ParsePackages throw.
    const auto listingOnly = Listing::PackageListingScope::EnterListingOnly();
    EXPECT_EQ(Pip::Pip::GetListingFormatArgument(), (std::vector<std::string>{"--format=columns"}));
    EXPECT_THROW((void)pip->ParsePackages(lines, Pip::PipTableForm::Installed), Lumapak::Core::InvalidDataError);
}

TEST_F(ScriptedPip, InstalledRowsBelongToThisManagerWithScopeMachine) {
    auto pip = Ready();
    const auto rows = pip->GetInstalledPackages();
    // Stops the test before the rows are indexed if the listing came back short.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Name(), Lumapak::Core::CoreTools::FormatAsName("alpha"));
    EXPECT_EQ(rows[0]->Source()->Name(), "pip");
    EXPECT_EQ(rows[0]->Source()->Url(), "http://index.test/");
    EXPECT_EQ(rows[0]->Overrides().Scope, "machine");
    EXPECT_FALSE(rows[0]->OffersUpdate());
    EXPECT_EQ(rows[0]->Manager().get(), pip.get());
    // The prefix also matches --outdated, so this shows as well that listing installed packages
    // asks pip for no updates.
    EXPECT_EQ(CallsStartingWith("-m pip list"), 1);
}

TEST_F(ScriptedPip, SearchTakesNamesFromTheIndexAndLatestWhenALookupFails) {
    // "alpha" also matches the query but has no entry, so its lookup fails. It must stay in the
    // result with "latest" as its version, while "alpine" gets 3.0.
    client_.latest = {{"alpine", "3.0"}};
    auto pip = Ready();
    EXPECT_EQ(Ids(pip->FindPackages("alp")), (std::vector<std::string>{"alpha latest latest", "alpine 3.0 3.0"}));
    const auto logs = pip->TaskLogger()->Operations();
    const auto found = std::find_if(logs.begin(), logs.end(), [](const auto& log) {
        const auto* native = dynamic_cast<const Logging::NativeTaskLogger*>(log.get());
        // Logs of another type may stand in the same list; the cast gives null for them and they
        // are passed over.
        if (!native) {
            return false;
        }
        const auto lines = native->InfoLines();
        return std::find(lines.begin(), lines.end(), "Matched 2 packages for query 'alp'") != lines.end();
    });
    EXPECT_NE(found, logs.end());
}

TEST_F(ScriptedPip, InitialisationPreWarmsAnIndexThatIsNotFresh) {
    auto pip = Ready();
    // The cache starts out as not fresh, so the first initialisation asks for the index. Waiting
    // for that request before changing the flag keeps the change from overtaking the pool's check.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return client_.indexRequests.load() == 1; }));
    client_.fresh = true;
    pip->Initialize();
    const auto allClosed = [&] {
        const auto logs = pip->TaskLogger()->Operations();
        return std::none_of(logs.begin(), logs.end(), [](const auto& log) { return log->IsOpen(); });
    };
    // The count below proves something only once the second pre-warm has ended; checked earlier,
    // it could be 1 simply because the work had not run yet.
    EXPECT_TRUE(VkzTest::WaitUntil(allClosed));
    EXPECT_EQ(client_.indexRequests.load(), 1) << "a fresh cache file is not read";
    // Initialisation sets these in the test process itself, whose environment its child processes
    // inherit by default.
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("PIP_REQUIRE_VIRTUALENV"), "false");
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("PIP_DISABLE_PIP_VERSION_CHECK"), "1");
}

TEST_F(ScriptedPip, AHangingVersionCallIsKilledWithItsChildrenAtTheBudget) {
    // Time moves only when the test advances it, so the whole budget can run out without a real
    // wait.
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    const auto version = CallsOf("version").front();
    tool_.Hang(version);
    // Made by hand, as Ready would block on the hanging call and then expect the manager to be
    // ready.
    auto pip = std::make_shared<Pip::Pip>(interpreter_);
    auto initialisation = std::async(std::launch::async, [pip] { pip->Initialize(); });
    // Two processes, the script and its child, must be running first, or the test could not show
    // that both are killed.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return tool_.HangingProcessIds(version).size() == 2; }));
    // The timeout has to be waiting on the clock before time is advanced. Advancing sooner would
    // let the budget start from the later time and never run out.
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(Pip::Pip::ListingTimeout);
    // This limit is in real time and only keeps the test from hanging if the kill does not work.
    ASSERT_EQ(initialisation.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(pip->IsReady());
    const auto ids = tool_.HangingProcessIds(version);
    const int script = ids[0];
    const int child = ids[1];
    // A killed process may take a moment to disappear, so this polls instead of looking once.
    EXPECT_TRUE(
        VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(script) && !VkzTest::IsProcessRunning(child); }));
    const auto texts = VkzTest::LogTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("exceeded its 60 second time budget") != std::string::npos;
    }));
}

TEST(PipVersions, ComparesByPep440AndFallsBackForOtherTexts) {
    // Comparing versions needs neither an interpreter nor an initialisation.
    const auto pip = std::make_shared<Pip::Pip>();
    const struct {
        const char* a;
        const char* b;
        // The sign of a compared with b: -1 when a is older, 0 when equal, 1 when newer. So "1.10"
        // is newer than "1.9" because parts compare as numbers, and "2!1.0" is newer than "9.0"
        // because the epoch decides first.
        std::optional<std::int32_t> order;
    } cases[] = {
        {"1.0", "1.0.0", 0},
        {"2.0rc1", "2.0", -1},
        {"1.10", "1.9", 1},
        {"1.0.post1", "1.0", 1},
        {"1.0.dev1", "1.0a1", -1},
        {"2!1.0", "9.0", 1},
        {"1.0-custom", "1.0", pip->PackageManager::CompareVersions("1.0-custom", "1.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // "1.0-custom" is no PEP 440 version. Its expected order is taken from the base class
        // comparison in the table above, so the case checks that the fallback is used without
        // fixing what it returns.
        EXPECT_EQ(pip->CompareVersions(c.a, c.b), c.order);
    }
}

} // namespace
