/*
 * Runs the PyPI index client against a loopback index and a hand-driven clock, so that caching,
 * time limits and failures can be checked without the real service. The first tests follow the
 * list of all project names from download to memory to cache file, and the latest version from the
 * JSON API. The route tests then list updates for installed packages through the project pages,
 * covering entity tags, the time budget and the reporting of failures. The last tests put the
 * client under the pip manager and look at search results and task logs. Routes must be registered
 * before the call that needs them, and the clock moves only when a test advances it.
 */
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"

#include "FakeTool.h"
#include "LoopbackRoutes.h"
#include "ReferenceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using EngineTest::ReferenceManager;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::Versions::PythonVersion;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::Packages::Package;
using namespace Lumapak::PackageEngine::Pip;
using VkzTest::Http::Request;
using VkzTest::Http::Response;

using FakeIndex = PipTest::LoopbackRoutes;

// Both arguments are pasted in as raw JSON list items, so callers supply the quotes and commas
// themselves.
std::string Page(const std::string& versions, const std::string& files) {
    return R"({"meta":{"api-version":"1.1"},"name":"x","versions":[)" + versions + R"(],"files":[)" + files + "]}";
}

// A text that does not parse marks the test as failed but does not stop it.
PythonVersion Py(const std::string& text) {
    PythonVersion version;
    EXPECT_TRUE(PythonVersion::TryParse(text, version));
    return version;
}

// gtest builds a new fixture for each test, so each one starts with its own folder, routes and
// clock.
class PypiIndexClientTest : public testing::Test {
protected:
    PypiIndexClientTest() : clockOverride_(clock_) {}

    // Each call gives a client with nothing in memory, but all clients of a test share one cache
    // file path. Tests use a second client to get past the memory copy and reach the file.
    std::unique_ptr<PypiIndexClient> MakeClient(PypiIndexDurations durations = {}) {
        return std::make_unique<PypiIndexClient>(index_.Endpoints(), dir_ / SimpleIndexCacheFile::FileName, durations);
    }

    // Starts at the real time because the age of the cache file is judged against the time stamp
    // the file system gives it. It is declared before the override, which refers to it and so must
    // be built after it and destroyed before it.
    ManualClock clock_{std::chrono::system_clock::now()};
    ScopedClockOverride clockOverride_;
    VkzTest::TempDir dir_;
    FakeIndex index_;
};

// The steps depend on each other: the download fills both memory and file, and the later steps use
// up what it left behind.
TEST_F(PypiIndexClientTest, TheIndexIsDownloadedOnceThenKeptInMemoryThenReadFromTheCacheFile) {
    index_.ServeJson("/simple/", R"({"meta":{},"projects":[{"name":"requests"},{"name":"Req-Tools"}]})");
    auto client = MakeClient();
    NativeTaskLogger log(nullptr, LoggableTaskType::FindPackages);

    EXPECT_EQ(*client->GetOrRefreshIndex(log), (std::vector<std::string>{"requests", "Req-Tools"}));
    // Counting the requests is what tells a cached answer from a second download, since both
    // return the same names.
    const auto downloads = index_.RequestsFor("/simple/");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].Header("Accept"), "application/vnd.pypi.simple.v1+json");
    EXPECT_EQ(downloads[0].Header("User-Agent"), "VKZUpdateManager/1.0.0.0 (https://maker.test)");
    // The file holds one name per line with CRLF endings, in the order and spelling the index
    // gave.
    EXPECT_EQ(VkzTest::ReadFile(client->CacheFile()), "requests\r\nReq-Tools\r\n");
    EXPECT_EQ(log.InfoLines().back(), "Downloaded 2 package names from PyPI");

    // 100 s later the index is still held; the use moves its release on.
    clock_.Advance(100s);
    // Asking whether the index is held must not count as a use, or the checks themselves would put
    // off its release. The call on the next line is a use: 119 s after it the index is 219 s old
    // and still held, and at 130 s it is gone.
    EXPECT_TRUE(client->HoldsIndex());
    EXPECT_EQ(client->GetOrRefreshIndex(log)->size(), 2u);
    clock_.Advance(119s);
    EXPECT_TRUE(client->HoldsIndex());
    // 130 s after the last use it was dropped, and comes back from the file without a download.
    clock_.Advance(11s);
    EXPECT_FALSE(client->HoldsIndex());
    EXPECT_EQ(client->GetOrRefreshIndex(log)->size(), 2u);
    // Still one request, so the names of the last call came from the file.
    EXPECT_EQ(index_.RequestsFor("/simple/").size(), 1u);
    EXPECT_TRUE(log.InfoLines().back().starts_with("Loading PyPI index from file cache ("));
}

// Covers two reasons to distrust the file: it has no content, or it is too old. Each half makes
// its own client, because one that already holds the names would not look at the file.
TEST_F(PypiIndexClientTest, AnEmptyOrStaleCacheFileIsReplacedByADownload) {
    index_.ServeJson("/simple/", R"({"projects":[{"name":"fresh"}]})");
    const auto file = dir_ / SimpleIndexCacheFile::FileName;
    NativeTaskLogger log(nullptr, LoggableTaskType::FindPackages);

    // The file is fresh here, so only its emptiness can cause the download.
    VkzTest::WriteFile(file, "");
    EXPECT_EQ(*MakeClient()->GetOrRefreshIndex(log), std::vector<std::string>{"fresh"});
    // Compares the whole list, so any further error line fails the test too.
    EXPECT_EQ(log.ErrorLines(), std::vector<std::string>{"PyPI index file cache was empty, re-downloading..."});

    VkzTest::WriteFile(file, "old\r\n");
    // One hour past the 24 h that the cache is kept for. The stamp is set after writing, since
    // writing would renew it, and from_sys converts it to the file system's clock.
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(clock_.UtcNow() - 25h));
    EXPECT_EQ(*MakeClient()->GetOrRefreshIndex(log), std::vector<std::string>{"fresh"});
    EXPECT_EQ(index_.RequestsFor("/simple/").size(), 2u);
    // The download also replaces the stale text, so the next client would find a usable file.
    EXPECT_EQ(VkzTest::ReadFile(file), "fresh\r\n");
}

// A failed download has no names to give and throws, while a failed cache write costs only a later
// download and so ends as a log line.
TEST_F(PypiIndexClientTest, AFailedDownloadNamesTheStatusAndAnUnwritableCacheIsOnlyLogged) {
    index_.Serve("/simple/", [](const Request&) { return Response(503, "Service Unavailable", "busy"); });
    NativeTaskLogger log(nullptr, LoggableTaskType::FindPackages);
    try {
        MakeClient()->GetOrRefreshIndex(log);
        ADD_FAILURE() << "no failure";
    } catch (const Lumapak::Core::Error& error) {
        // The message carries the status and its reason phrase but not the body "busy".
        EXPECT_STREQ(error.what(), "PyPI simple index returned 503 Service Unavailable");
    }

    // Registering the path again replaces the 503 answer.
    index_.ServeJson("/simple/", R"({"projects":[{"name":"a"}]})");
    // A folder in the file's place: the write fails, the names still come back.
    std::filesystem::create_directories(dir_ / SimpleIndexCacheFile::FileName / "x");
    NativeTaskLogger second(nullptr, LoggableTaskType::FindPackages);
    // Read through a second logger, so that the error lines checked below come from this call
    // alone.
    EXPECT_EQ(*MakeClient()->GetOrRefreshIndex(second), std::vector<std::string>{"a"});
    ASSERT_EQ(second.ErrorLines().size(), 1u);
    EXPECT_TRUE(second.ErrorLines()[0].starts_with("Could not write PyPI index file cache to "));
}

// This lookup never throws to its caller: a failure of any kind arrives as nullopt, which is why
// the manager can fall back to another text.
TEST_F(PypiIndexClientTest, TheLatestVersionComesFromTheJsonApiAndIsNoneOnAnyFailure) {
    index_.ServeJson("/pypi/requests/json", R"({"info":{"version":"2.32.3"}})");
    // The route is the escaped form of "my pkg/x". Without escaping, the slash would split the
    // name into two path segments.
    index_.ServeJson("/pypi/my%20pkg%2Fx/json", R"({"info":{"version":"1.0"}})");
    index_.ServeJson("/pypi/broken/json", R"({"info":{"version":)");
    index_.ServeJson("/pypi/noinfo/json", R"({"info":["version"]})");
    auto client = MakeClient();
    EXPECT_EQ(client->FetchLatestVersionAsync("requests").Get(), "2.32.3");
    EXPECT_EQ(client->FetchLatestVersionAsync("my pkg/x").Get(), "1.0");
    // The three names stand for three failures: JSON that breaks off, an info that is a list
    // instead of an object, and a project with no route at all.
    for (const char* none : {"broken", "noinfo", "missing"}) {
        EXPECT_EQ(client->FetchLatestVersionAsync(none).Get(), std::nullopt) << none;
    }
    EXPECT_EQ(index_.RequestsFor("/pypi/requests/json").at(0).Header("User-Agent"),
              "VKZUpdateManager/1.0.0.0 (https://maker.test)");
}

// Adds what an update listing needs: installed packages, a run that collects the reported
// failures, and a compact text for comparing rows.
class PypiIndexRouteTest : public PypiIndexClientTest {
protected:
    // Takes pairs of id and version. The packages share manager_, the same manager that List
    // passes to the client.
    PackageList Installed(const std::vector<std::pair<std::string, std::string>>& rows) const {
        PackageList list;
        for (const auto& [id, version] : rows) {
            list.push_back(
                std::make_shared<Package>(id, id, version, version, manager_->Properties().DefaultSource, manager_));
        }
        return list;
    }

    // Reported holds the messages in the order they came in, so tests can rely on positions such
    // as the summary being last.
    struct Outcome {
        PackageList Updates;
        std::vector<std::string> Reported;
    };
    // Runs one listing to its end and gathers what it returned and what it reported. The default
    // interpreter 3.12.1 is the one the cached versions in the tests below belong to.
    Outcome List(PypiIndexClient& client, const PackageList& installed, const std::string& python = "3.12.1") {
        Outcome outcome;
        std::mutex lock;
        // The returned object has to stay in scope until the listing is done, because it keeps the
        // callback registered. The lock lets failures be recorded from more than one thread.
        auto tracking = PackageListingScope::TrackFailures([&](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::lock_guard hold(lock);
                outcome.Reported.emplace_back(e.what());
            }
        });
        outcome.Updates = client.GetAvailableUpdatesFromIndex(
            manager_, [&] { return installed; }, Py(python));
        return outcome;
    }
    // Gives texts such as "alpha 1.0 -> 1.5 machine", with "-" in place of the scope when the row
    // sets none.
    static std::vector<std::string> Describe(const PackageList& rows) {
        std::vector<std::string> texts;
        for (const auto& row : rows) {
            texts.push_back(row->Id() + " " + row->Version() + " -> " + row->NewVersion() + " " +
                            row->Overrides().Scope.value_or("-"));
        }
        return texts;
    }

    std::shared_ptr<ReferenceManager> manager_ = std::make_shared<ReferenceManager>();
};

// Four packages, four outcomes. For alpha, 2.0 needs Python 3.13, so 1.5 is offered on 3.12.1.
// Beta.Pkg is looked up as beta-pkg and already has the newest release. gamma has no page, which
// yields no row and no report. delta answers 500, which is a failure.
TEST_F(PypiIndexRouteTest, UpdatesAreTheNewestCompatibleReleasesAndFailuresMakeTheListIncomplete) {
    index_.ServeJson(
        "/simple/alpha/",
        Page(R"("1.0","1.5","2.0")", R"({"filename":"alpha-2.0-py3-none-any.whl","requires-python":">=3.13"},
                          {"filename":"alpha-1.5.tar.gz","requires-python":">=3.8"},{"filename":"alpha-1.0.tar.gz"})"),
        {{"ETag", "\"alpha-1\""}});
    index_.ServeJson("/simple/beta-pkg/", Page(R"("3.0")", R"({"filename":"beta_pkg-3.0.tar.gz"})"));
    index_.Serve("/simple/delta/", [](const Request&) { return Response(500, "Internal Server Error", "oops"); });
    auto client = MakeClient();
    const auto installed = Installed({{"alpha", "1.0"}, {"Beta.Pkg", "3.0"}, {"gamma", "1.0"}, {"delta", "1.0"}});

    const auto first = List(*client, installed);
    EXPECT_EQ(Describe(first.Updates), std::vector<std::string>{"alpha 1.0 -> 1.5 machine"});
    // The single failure is reported twice: first as the plain error of the lookup, then in a
    // summary that names the package and counts 1 of 4. ASSERT guards the indexing that follows.
    ASSERT_EQ(first.Reported.size(), 2u);
    EXPECT_EQ(first.Reported[0],
              "The package index answered 500 Internal Server Error for " + index_.Endpoints().SimpleIndex + "delta/");
    EXPECT_EQ(first.Reported[1], "1 of 4 version lookups against https://packages.invalid/reference failed, the "
                                 "update list would be incomplete. First failure: delta: HttpRequestError: "
                                 "The package index answered 500 Internal Server Error for " +
                                     index_.Endpoints().SimpleIndex + "delta/");
    const auto page = index_.RequestsFor("/simple/alpha/");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].Header("Accept"), "application/vnd.pypi.simple.v1+json");
    // Nothing is cached on the first visit, so the request must not be conditional.
    EXPECT_EQ(page[0].Header("If-None-Match"), std::nullopt);
    // The cache keeps the page's tag together with the version worked out from it, under the
    // interpreter and the project. It holds 1.5 and not 2.0, so it is valid for this interpreter
    // only.
    EXPECT_EQ(client->CachedResolutionFor("3.12.1", "alpha"),
              (PypiIndexClient::CachedResolution{"\"alpha-1\"", std::string("1.5")}));

    // The second listing revalidates: an unchanged page answers 304 and the cached version stands.
    index_.Serve("/simple/alpha/", [](const Request& request) {
        // A request without the right tag gets a 500, so a client that forgot to revalidate would
        // show up as a reported failure.
        return request.Header("If-None-Match") == "\"alpha-1\"" ? Response(304, "Not Modified", "")
                                                                : Response(500, "Internal Server Error", "");
    });
    const auto second = List(*client, Installed({{"alpha", "1.0"}}));
    // A 304 has no body, so 1.5 can only come from the cached resolution.
    EXPECT_EQ(Describe(second.Updates), std::vector<std::string>{"alpha 1.0 -> 1.5 machine"});
    EXPECT_TRUE(second.Reported.empty());
    EXPECT_EQ(index_.RequestsFor("/simple/alpha/").at(1).Header("If-None-Match"), "\"alpha-1\"");
    // Another interpreter is another pair: no tag is sent for it.
    List(*client, Installed({{"alpha", "1.0"}}), "3.13.0");
    // Reusing the tag here would be wrong: a 304 would bring back 1.5, although 3.13.0 satisfies
    // the >=3.13 of release 2.0. The handler answers this untagged request with a 500, so only the
    // request is checked and not the listing.
    EXPECT_EQ(index_.RequestsFor("/simple/alpha/").at(2).Header("If-None-Match"), std::nullopt);
}

// When the budget runs out, a package resolved earlier falls back to its cached version, and one
// never resolved counts as failed. The first listing exists to give slow that cached version.
TEST_F(PypiIndexRouteTest, LookupsOutOfTheBudgetKeepTheLastKnownVersionOrFail) {
    auto client = MakeClient();
    index_.ServeJson("/simple/slow/", Page(R"("2.0")", R"({"filename":"slow-2.0.tar.gz"})"), {{"ETag", "W/\"s\""}});
    ASSERT_EQ(Describe(List(*client, Installed({{"slow", "1.0"}})).Updates),
              std::vector<std::string>{"slow 1.0 -> 2.0 machine"});

    // Now both pages never answer: only the 45 s budget ends the lookups.
    const auto silent = [](const Request&) -> std::optional<std::string> { return std::nullopt; };
    index_.Serve("/simple/slow/", silent);
    index_.Serve("/simple/slower/", silent);
    // The listing blocks until the budget ends, so it runs on its own thread while this one moves
    // the clock.
    auto listing = std::async(std::launch::async, [&] {
        return List(*client, Installed({{"slower", "1.0"}, {"slow", "1.0"}}));
    });
    // The clock may move only once both lookups are under way, otherwise the budget could end
    // before a request was sent. slow needs a count of 2 because the first listing already made
    // one request.
    ASSERT_TRUE(VkzTest::WaitUntil([&] {
        return index_.RequestsFor("/simple/slower/").size() == 1 && index_.RequestsFor("/simple/slow/").size() == 2;
    }));
    clock_.Advance(44s);
    // The 300 ms are real time, in which the listing must not end while the manual clock stands at
    // 44 s. One more second reaches the 45 s.
    EXPECT_EQ(listing.wait_for(300ms), std::future_status::timeout);
    clock_.Advance(1s);
    const auto outcome = listing.get();

    // slow keeps its 2.0 although its page did not answer this time, and slower yields no row.
    EXPECT_EQ(Describe(outcome.Updates), std::vector<std::string>{"slow 1.0 -> 2.0 machine"});
    // The summary comes last of the three reports. It counts 1 of 2 because slow, saved by its
    // cached version, is not among the failed lookups.
    ASSERT_EQ(outcome.Reported.size(), 3u);
    EXPECT_TRUE(outcome.Reported[2].starts_with(
        "1 of 2 version lookups against https://packages.invalid/reference failed, the update list would be "
        "incomplete. First failure: slower: the update check ran out of time before this lookup finished: "
        "OperationCanceledError: "))
        << outcome.Reported[2];
}

// The limit on a single page request is separate from the budget of the whole listing. The manual
// clock is never advanced here, so the 300 ms have to pass in real time.
TEST_F(PypiIndexRouteTest, APageThatDoesNotAnswerWithinTheRequestLimitFails) {
    PypiIndexDurations durations;
    durations.PageRequestTimeout = 300ms;
    auto client = MakeClient(durations);
    index_.Serve("/simple/stuck/", [](const Request&) -> std::optional<std::string> { return std::nullopt; });
    const auto resolution =
        client->ResolveLatestVersionAsync(client->CreateListingClient(), "stuck", Py("3.12"), {}).Get();
    // The failure comes back inside the resolution instead of being thrown. Its text begins with
    // TimeoutError, whereas a lookup cut off by the budget reports OperationCanceledError.
    EXPECT_TRUE(resolution.Failed);
    EXPECT_EQ(resolution.Version, std::nullopt);
    ASSERT_TRUE(resolution.Error);
    EXPECT_TRUE(resolution.Error->starts_with("TimeoutError: ")) << *resolution.Error;
}

} // namespace

namespace {

// The pip manager searches through the client it is given: names from the simple index, the
// newest version of each from the JSON API, "latest" where that lookup fails.
TEST_F(PypiIndexClientTest, ThePipManagerSearchesThroughTheClient) {
    // "VKZ" has to match without regard to case, and "other" must drop out. The expected rows have
    // vkz before vkz-tools, the reverse of the index. Only vkz has a JSON route, so vkz-tools
    // shows "latest".
    index_.ServeJson("/simple/", R"({"projects":[{"name":"vkz-tools"},{"name":"other"},{"name":"vkz"}]})");
    index_.ServeJson("/pypi/vkz/json", R"({"info":{"version":"1.2"}})");
    auto client = MakeClient();
    // Has to be in place before the manager is initialised, since that already uses the index. It
    // is declared after the client, so it is destroyed first and does not outlast the client it
    // was given.
    Lumapak::PackageEngine::Pip::ScopedPipIndexClientOverride use(*client);
    const EngineTest::FakeTool python(dir_ / "env" / "bin", "python");
    // One canned reply serves each call of the fake interpreter, so the manager becomes ready
    // without a real pip.
    python.Answer(EngineTest::FakeTool::AnyCall, "pip 23.2.1 from /x/pip (python 3.11)\n");
    const auto manager = std::make_shared<Lumapak::PackageEngine::Pip::Pip>(python.Path());
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    std::vector<std::string> found;
    for (const auto& row : manager->FindPackages("VKZ")) {
        found.push_back(row->Id() + " " + row->Version());
    }
    EXPECT_EQ(found, (std::vector<std::string>{"vkz 1.2", "vkz-tools latest"}));
    // The failed lookup is not tried again.
    EXPECT_EQ(index_.RequestsFor("/pypi/vkz-tools/json").size(), 1u);
    // The initialisation's index pre-warm uses the client too: it must be done before the client goes.
    EXPECT_TRUE(VkzTest::WaitUntil([&] {
        // An operation log that is still open means work is still running, so waiting until none
        // is open covers the pre-warm.
        const auto logs = manager->TaskLogger()->Operations();
        return std::none_of(logs.begin(), logs.end(), [](const auto& log) { return log->IsOpen(); });
    }));
}

} // namespace

namespace {

// The search's lines about the index belong to the search's own task log, under the user's culture.
TEST_F(PypiIndexClientTest, TheIndexLinesOfASearchGoToItsTaskLog) {
    // The zone and the culture decide how the file's time is printed. With these values the
    // expected text can be built below as day.month.year in UTC.
    VkzTest::ScopedEnv zone("TZ", "UTC");
    VkzTest::ScopedEnv culture("LC_ALL", "de_DE.UTF-8");
    const EngineTest::FakeTool python(dir_ / "env" / "bin", "python");
    python.Answer(EngineTest::FakeTool::AnyCall, "pip 23.2.1 from /x/pip (python 3.11)\n");
    index_.ServeJson("/simple/", R"({"projects":[{"name":"vkz"}]})");
    const auto file = dir_ / SimpleIndexCacheFile::FileName;
    // Cut to whole minutes, the precision of the log line. Being one hour old, the file is well
    // within the 24 h, so the first row loads it and only the empty text of the second row forces
    // a download.
    const auto written = std::chrono::floor<std::chrono::minutes>(clock_.UtcNow() - 1h);

    // Each row: the cache file's text, the info line and the error lines the search's log must hold.
    const struct {
        std::string fileText;
        std::string infoLine;
        std::vector<std::string> errorLines;
    } cases[] = {
        {"vkz\r\n", fmt::format("Loading PyPI index from file cache ({:%d.%m.%Y %H:%M})", written), {}},
        {"",
         "Downloading PyPI simple index (one-time ~38 MB download, cached for 24 h)...",
         {"PyPI index file cache was empty, re-downloading..."}},
    };
    // Each row needs a client with empty memory and its own manager, so that the task logs
    // searched below belong to this row only.
    for (const auto& c : cases) {
        VkzTest::WriteFile(file, c.fileText);
        std::filesystem::last_write_time(
            file, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::seconds>(written)));
        auto client = MakeClient();
        Lumapak::PackageEngine::Pip::ScopedPipIndexClientOverride use(*client);
        const auto manager = std::make_shared<Lumapak::PackageEngine::Pip::Pip>(python.Path());
        manager->Initialize();
        ASSERT_TRUE(manager->IsReady());
        // Remembers where the engine log stands, so that only lines added from here on are checked
        // at the end.
        const auto engineLinesBefore = Lumapak::Core::Logging::Logger::GetLogs().size();

        ASSERT_EQ(manager->FindPackages("vkz").size(), 1u);

        std::shared_ptr<NativeTaskLogger> search;
        // The manager keeps logs of other operations as well, so the search's log is recognised by
        // its "Matched " line. Entries that are not native task logs are passed over by the cast.
        for (const auto& log : manager->TaskLogger()->Operations()) {
            if (auto native = std::dynamic_pointer_cast<NativeTaskLogger>(log)) {
                const auto lines = native->InfoLines();
                if (std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Matched "); })) {
                    search = native;
                }
            }
        }
        ASSERT_NE(search, nullptr);
        const auto info = search->InfoLines();
        // The info line may stand anywhere in the log, while the error lines have to match
        // exactly. In the first row that means there are none.
        EXPECT_NE(std::find(info.begin(), info.end(), c.infoLine), info.end()) << c.infoLine;
        EXPECT_EQ(search->ErrorLines(), c.errorLines);
        const auto engine = Lumapak::Core::Logging::Logger::GetLogs();
        // The other half of the rule: lines about the PyPI index must not also turn up in the
        // engine's general log.
        for (auto at = engineLinesBefore; at < engine.size(); ++at) {
            EXPECT_EQ(engine[at].Content.find("PyPI index"), std::string::npos) << engine[at].Content;
        }
    }
}

} // namespace
