// RunJson end to end: the core executable's stand-in over fixture sources answers each query
// command, and the records come back through the manager's reader.

#include "Lumapak/PackageEngine/WinGet/TamselCliHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TamselStandinFixture.h"
#include "WingetStandin.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::ProcessTaskLogger;
using VkzTest::Tamsel::TamselStandinTest;
namespace Core = Vestrel::Tamsel::Core;

namespace {

// Flattens each match into one text, so a listing is compared whole, order included. An absent id
// or installed version prints as "?", an absent available version or source as "-"; a package with
// nothing newer therefore reads "Ex.Widget 3.0 -> - @main". The Matches list is dereferenced
// unchecked and has to be present.
std::vector<std::string> ListRows(const Core::ListResponse& response) {
    std::vector<std::string> rows;
    for (const auto& match : *response.Matches) {
        rows.push_back(match.Id.value_or("?") + " " + match.InstalledVersion.value_or("?") + " -> " +
                       match.AvailableVersion.value_or("-") + " @" + match.SourceName.value_or("-"));
    }
    return rows;
}

// Looks at the newest operation only, so after two runs it shows the second. Null covers both a
// log without operations and a last operation that is not a process log.
std::shared_ptr<ProcessTaskLogger> LastProcessLog(const Lumapak::PackageEngine::Logging::ManagerLogger& log) {
    const auto operations = log.Operations();
    return operations.empty() ? nullptr : std::dynamic_pointer_cast<ProcessTaskLogger>(operations.back());
}

} // namespace

TEST_F(TamselStandinTest, InstalledAndUpgradeListingsComeBackAsListResponses) {
    const auto installed = TamselCliHelper::RunJson<Core::ListResponse>(Run(), LoggableTaskType::ListInstalledPackages,
                                                                        TamselCliHelper::ListArguments());
    EXPECT_EQ(ListRows(installed), (std::vector<std::string>{"Ex.Tool 1.0 -> 2.0 @main", "Ex.Widget 3.0 -> - @main"}));
    const auto upgrades = TamselCliHelper::RunJson<Core::ListResponse>(Run(), LoggableTaskType::ListUpdates,
                                                                       TamselCliHelper::UpgradeArguments());
    // Ex.Widget has no available version, so the upgrade command leaves it out.
    EXPECT_EQ(ListRows(upgrades), (std::vector<std::string>{"Ex.Tool 1.0 -> 2.0 @main"}));
    std::vector<std::string> updates;
    for (const auto& match : *installed.Matches) {
        // Filtering the full listing with IsUpdate has to pick the same package the upgrade
        // command gave, so the two ways to find updates agree.
        if (TamselCliHelper::IsUpdate(match)) {
            updates.push_back(*match.Id);
        }
    }
    EXPECT_EQ(updates, std::vector<std::string>{"Ex.Tool"});

    const auto log = LastProcessLog(*taskLog);
    ASSERT_NE(log, nullptr);
    // The task type tells the second run's log from the first, which was made with
    // ListInstalledPackages.
    EXPECT_EQ(log->TaskType(), LoggableTaskType::ListUpdates);
    EXPECT_EQ(log->ReturnCode(), 0);
    EXPECT_FALSE(log->StdOutLines().empty());
    // The exact argument lists of both runs, in the order they were made; --include-unknown
    // belongs to the upgrade listing alone.
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"list", "--output", "json"},
                                                              {"upgrade", "--include-unknown", "--output", "json"}}));
}

TEST_F(TamselStandinTest, SearchVersionsAndSourcesComeBackAsTheirRecords) {
    const auto found = TamselCliHelper::RunJson<Core::SearchResponse>(Run(), LoggableTaskType::FindPackages,
                                                                      TamselCliHelper::SearchArguments("tool"));
    std::vector<std::string> ids;
    for (const auto& match : *found.Matches) {
        // An empty optional never equals a text, so a match without a source fails here as well as
        // one from the wrong source.
        EXPECT_EQ(match.SourceName, "main");
        EXPECT_EQ(match.SourceKind, Core::SourceKind::PreIndexed);
        ids.push_back(match.Id.value_or("?") + " " + match.Version.value_or("?"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"Ex.Tool 2.0", "Ex.QuoteTool 0.5"}));
    // The list must be present and empty: an absent one fails too, which is why the message checks
    // for it again before reading its first entry.
    EXPECT_TRUE(found.Warnings && found.Warnings->empty())
        << (found.Warnings && !found.Warnings->empty() ? found.Warnings->front() : "");

    const auto browsed = TamselCliHelper::RunJson<Core::SearchResponse>(Run(), LoggableTaskType::FindPackages,
                                                                        TamselCliHelper::BrowseArguments("main"));
    // Browsing passes a source name and no query, and gives all three packages of "main", one more
    // than the search for "tool" found there.
    EXPECT_EQ(browsed.Matches->size(), 3u);

    const auto remote = TamselCliHelper::RunJson<Core::SearchResponse>(Run(), LoggableTaskType::FindPackages,
                                                                       TamselCliHelper::SearchArguments("remote"));
    // Stops the test on any other size, because front() on an empty list is undefined.
    ASSERT_EQ(remote.Matches->size(), 1u);
    EXPECT_EQ(remote.Matches->front().Id, "Ex.Remote");
    EXPECT_EQ(remote.Matches->front().SourceName, "rest");
    EXPECT_EQ(remote.Matches->front().SourceKind, Core::SourceKind::Rest);
    // The id goes without --exact here and with it for Ex.Tool below, so both forms of the option
    // list are run, once against each kind of source.
    const auto remoteVersions = TamselCliHelper::RunJson<Core::VersionsResult>(
        Run(), LoggableTaskType::LoadPackageVersions, TamselCliHelper::VersionsArguments({"--id", "Ex.Remote"}));
    std::vector<std::string> remoteTexts;
    for (const auto& key : *remoteVersions.Versions) {
        remoteTexts.push_back(TamselCliHelper::VersionText(key));
    }
    // The comparison fixes the order as well: newest version first.
    EXPECT_EQ(remoteTexts, (std::vector<std::string>{"1.5", "1.0"}));

    const auto versions = TamselCliHelper::RunJson<Core::VersionsResult>(
        Run(), LoggableTaskType::LoadPackageVersions,
        TamselCliHelper::VersionsArguments({"--id", "Ex.Tool", "--exact"}));
    EXPECT_EQ(versions.Package.Id, "Ex.Tool");
    std::vector<std::string> texts;
    for (const auto& key : *versions.Versions) {
        texts.push_back(TamselCliHelper::VersionText(key));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"2.0", "1.0"}));

    const auto sources = TamselCliHelper::RunJson<TamselSourcesResponse>(Run(), LoggableTaskType::ListSources,
                                                                         TamselCliHelper::SourceExportArguments());
    ASSERT_TRUE(sources.Sources.has_value());
    // The expected addresses are built from the fixture's server, and the records must come in
    // this order, since the vectors are compared element by element.
    EXPECT_EQ(*sources.Sources, (std::vector<TamselSourceRecord>{TamselSourceRecord("main", server.Url("/main")),
                                                                 TamselSourceRecord("rest", server.Url("/api/"))}));
    EXPECT_TRUE(TamselCliHelper::IsListedSource(sources.Sources->front()));
}

TEST_F(TamselStandinTest, ShowWithoutVersionsPrintsTheManifestWithWinGetsNames) {
    // RunForOutput hands back the raw text instead of a record, so the JSON key names themselves
    // can be checked.
    const std::string output = TamselCliHelper::RunForOutput(
        Run(), LoggableTaskType::LoadPackageDetails, {"show", "--id", "Ex.Tool", "--exact", "--output", "json"});
    const auto manifest = boost::json::parse(output).as_object();
    EXPECT_EQ(manifest.at("PackageIdentifier").as_string(), "Ex.Tool");
    EXPECT_EQ(manifest.at("PackageName").as_string(), "Tool");
    // A reference into the manifest held above. A missing key or an empty installer list makes
    // at() throw, which ends the test as a failure.
    const auto& installer = manifest.at("Installers").as_array().at(0).as_object();
    EXPECT_EQ(installer.at("InstallerUrl").as_string(), "https://example.invalid/setup.exe");
    EXPECT_EQ(installer.at("Architecture").as_string(), "neutral");
}

TEST_F(TamselStandinTest, AFailingRunRaisesWithItsTrimmedStandardErrorAndClosesTheLogWithItsCode) {
    // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE
    // catches a run that raises nothing, and an error of another type escapes and fails the test.
    try {
        TamselCliHelper::RunJson<Core::SearchResponse>(
            Run(), LoggableTaskType::FindPackages,
            {"search", "--query", "x", "--source", "nosuch", "--output", "json"});
        ADD_FAILURE() << "no error";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()), "Tamsel exited with code 1: Source 'nosuch' not found.");
    }
    // The run raised, yet its log must still have been given the exit code and the standard error.
    const auto log = LastProcessLog(*taskLog);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->ReturnCode(), 1);
    EXPECT_EQ(log->StdErrLines().back(), "Source 'nosuch' not found.");
}

// Each query and source name reaches the program as one argument right after its option, read back
// from the program's argument log.
TEST_F(TamselStandinTest, QueriesAndSourceNamesReachTheProgramAsSingleArguments) {
    // Each text strains argument passing in its own way: a trailing backslash that could escape a
    // closing quote, embedded quotes, texts that look like options ("-rf", "--source", "/x"), a
    // double blank, letters outside ASCII, and an empty text that is easily dropped.
    const std::vector<std::string> queries = {
        "C:\\Tools\\", "say \\\"hi\\\"", "\"quoted\"", "-rf", "--source", "two  words", "/x", "Grüße 工具", "",
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query);
        // What the search finds does not matter here, only that the program accepted its arguments
        // and its answer could be read.
        EXPECT_NO_THROW(TamselCliHelper::RunJson<Core::SearchResponse>(Run(), LoggableTaskType::FindPackages,
                                                                       TamselCliHelper::SearchArguments(query)));
    }
    const auto calls = Calls();
    // One call per query, checked first so that calls[i] below stays in range.
    ASSERT_EQ(calls.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // Comparing the whole list shows a query that was split, merged or lost: for the empty one
        // the third element must be "" and "--output" must still be the fourth.
        EXPECT_EQ(calls[i], (std::vector<std::string>{"search", "--query", queries[i], "--output", "json"}));
    }
}

TEST_F(TamselStandinTest, ElevatedRunsSayWhereTheirTempFolderWent) {
    struct Case {
        const char* name;
        bool administrator;
        bool announced;
    };
    const Case cases[] = {{"elevated", true, true}, {"not elevated", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = c.administrator;
        // Set before the run, because the warning depends on the token facts found while it runs.
        Lumapak::Platform::SetFakeTokenFacts(facts);
        TamselCliHelper::RunForOutput(Run(), LoggableTaskType::ListSources, TamselCliHelper::SourceExportArguments());
        // Clears the faked facts before the expectations, so the next case and later tests do not
        // inherit them.
        Lumapak::Platform::SetFakeTokenFacts(std::nullopt);
        const auto lines = LastProcessLog(*taskLog)->StdErrLines();
        // The folder between the two fixed parts differs from run to run, so only the start and
        // the end are compared. With no lines at all the first test is false and front() is not
        // reached.
        const bool announced = !lines.empty() && lines.front().starts_with("[WARN] Redirecting %TEMP% folder to ") &&
                               lines.front().ends_with(", since Lumapak was run as admin");
        EXPECT_EQ(announced, c.announced);
    }
}

// What a scripted program prints and exits with becomes the run's record or its error.
TEST(TamselCliRun, ExitCodesAndOutputsBecomeTheirErrors) {
    // Read means a record came back. Failed means an InvalidOperationError whose message is
    // compared. InvalidData means an InvalidDataError whose message is not, so those rows leave it
    // empty.
    enum class Expect { Read, Failed, InvalidData };
    struct Case {
        const char* name;
        std::string output;
        std::string error;
        int exitCode;
        Expect expect;
        std::string message;
    };
    // A non-zero exit code wins over the output: the first row prints a JSON object and still
    // fails. An empty standard error leaves the message ending in a colon and a blank. The literal
    // null and empty output both exit with 0 but raise different errors, and a response needs both
    // lists, since one with only Matches is refused.
    const Case cases[] = {
        {"exit 2, blanks around the error", "{}", "  the index is locked \r\n", 2, Expect::Failed,
         "Tamsel exited with code 2: the index is locked"},
        {"exit 1, nothing printed", "", "", 1, Expect::Failed, "Tamsel exited with code 1: "},
        {"the literal null", "null\n", "", 0, Expect::Failed, "Tamsel returned empty JSON output."},
        {"empty output", "", "", 0, Expect::InvalidData, ""},
        {"only Matches", R"({"Matches":[]})", "", 0, Expect::InvalidData, ""},
        {"empty lists", R"({"Matches":[],"Warnings":[]})", "", 0, Expect::Read, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each case, so only that case's answer is scripted.
        VkzTest::WingetStandin standin;
        VkzTest::WingetCase answer;
        // Has to match what ListArguments() gives.
        answer.Arguments = {"list", "--output", "json"};
        answer.Output = c.output;
        answer.Error = c.error;
        answer.ExitCode = c.exitCode;
        standin.Add(answer);
        // No logger, lock or start callback is set: the run must work without them.
        TamselCliRun run;
        run.ExecutablePath = standin.Program();
        // Puts off the run until a branch below calls it, so the error is raised inside that
        // branch's own expectation.
        const auto read = [&] {
            return TamselCliHelper::RunJson<Core::ListResponse>(run, LoggableTaskType::ListInstalledPackages,
                                                                TamselCliHelper::ListArguments());
        };
        switch (c.expect) {
        case Expect::Read: EXPECT_TRUE(read().Matches->empty()); break;
        case Expect::InvalidData: EXPECT_THROW(read(), Lumapak::Core::InvalidDataError); break;
        case Expect::Failed:
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const Lumapak::Core::InvalidOperationError& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
            break;
        }
    }
}

// A hanging program dies with the run's budget (the listing's 60 s on the engine's clock): the tree
// is killed, the lock freed and the log closed.
TEST(TamselCliRun, AHangingRunIsKilledAtItsBudgetAndFreesTheLock) {
    VkzTest::WingetStandin standin;
    VkzTest::WingetCase hang;
    hang.Arguments = {"list", "--output", "json"};
    // Leaves an unfinished document behind, so the output alone can never complete the run.
    hang.Output = "{";
    hang.Hang = true;
    standin.Add(hang);
    Lumapak::Core::Runtime::ManualClock clock;
    // In place before the run starts, so that its budget is counted on the manual clock and the
    // test need not wait a real minute.
    Lumapak::Core::Runtime::ScopedClockOverride clockOverride(clock);

    auto taskLog = std::make_shared<Lumapak::PackageEngine::Logging::ManagerLogger>(nullptr);
    // The counters and the id are written by callbacks during the run on another thread and read
    // here, hence atomics.
    std::atomic<int> taken = 0;
    std::atomic<int> freed = 0;
    std::atomic<int> pid = 0;
    TamselCliRun run;
    run.ExecutablePath = standin.Program();
    run.TaskLogger = taskLog;
    run.AcquireCliLock = [&] {
        ++taken;
        // A null pointer with its own deleter: shared_ptr calls the deleter when the last owner
        // lets go, even though it points to nothing. That makes the count in "freed" the moment
        // the lock is released.
        return std::shared_ptr<void>(nullptr, [&](void*) { ++freed; });
    };
    run.OnStarted = [&](const std::shared_ptr<Lumapak::Platform::Process>& process) { pid = process->Id(); };

    // RunJson blocks until the program ends or its time is up, so it gets a thread of its own
    // while this one moves the clock. The async policy rules out a deferred start, with which
    // nothing would run before get().
    auto running = std::async(std::launch::async, [&] {
        return TamselCliHelper::RunJson<Core::ListResponse>(run, LoggableTaskType::ListInstalledPackages,
                                                            TamselCliHelper::ListArguments());
    });
    // Both waits come before the clock moves: the program must have started, and the run must be
    // waiting on the clock. An earlier step could pass before the budget is being counted.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return pid.load() != 0; }));
    ASSERT_TRUE(clock.WaitForPending(1));
    // Stops one second short, at 59 of the 60 seconds, where the lock must still be held. The next
    // second reaches the budget exactly, and that is enough to end the run.
    clock.Advance(Lumapak::PackageEngine::ManagerClasses::PackageManager::ListingTimeout - std::chrono::seconds(1));
    EXPECT_EQ(freed.load(), 0) << "still within its budget";
    clock.Advance(std::chrono::seconds(1));
    // get() waits for the other thread and rethrows its error here, so the lock counts below are
    // final.
    EXPECT_THROW(running.get(), Lumapak::Core::TimeoutError);
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(freed.load(), 1);
    // Polled, since the system may need a moment to drop a killed process.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(pid.load()); }));
    const auto log = LastProcessLog(*taskLog);
    ASSERT_NE(log, nullptr);
    // A killed run has no exit code of its own to report; the log is closed with -1.
    EXPECT_EQ(log->ReturnCode(), -1);
    EXPECT_FALSE(log->IsOpen());
    // The error names the arguments joined by blanks. Only its start is compared, as the rest is
    // not fixed by this test.
    const auto errors = VkzTest::LogTexts(Lumapak::Core::Logging::LevelError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.starts_with("The core executable did not complete list --output json: ");
    }));
}
