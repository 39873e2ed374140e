// The command execution: which rows and managers each command answers with, the install matching
// and the plan's refusals, the exit codes of completed actions, and the exit code of a failure by
// its exact kind.

#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "FakeTool.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "ManagerSetSupport.h"
#include "ReferenceManager.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace WorkspaceTest;
using Core::CliArguments;
using Core::CliCommands;
using Core::CliReply;
using Core::InventoryRow;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::Package;
namespace Errors = Lumapak::Core;

// A scripted manager of a known id with one source, counting its installed listings.
struct Scripted {
    // Builds the source from the manager and hooks the listing counter into it. The handler keeps
    // the address of this object, so a Scripted has to stay where it was constructed.
    explicit Scripted(const std::string& id)
        : manager(std::make_shared<ScriptedManager>(id, id)),
          source(std::make_shared<FakeSource>(*manager, "main", "https://" + id + ".example/feed/")) {
        manager->OnInstalled = [this] { ++listings; };
    }
    // The manager's lists hold packages that hold the manager: break the cycle.
    ~Scripted() {
        manager->SetInstalled({});
        manager->SetUpdates({});
    }
    // An empty newVersion makes a plain installed package or search hit, a filled one an update:
    // Make("lodash", "4.0", "4.1") is lodash going from 4.0 to 4.1. Without a given source the
    // package belongs to the main one.
    PackagePtr Make(const std::string& id, const std::string& version, const std::string& newVersion,
                    const std::shared_ptr<FakeSource>& from = nullptr) const {
        return std::make_shared<Package>(id, id, version, newVersion, from ? from : source, manager);
    }

    // Has to stay declared before source, whose initializer dereferences it; members are
    // initialized in the order of declaration.
    std::shared_ptr<ScriptedManager> manager;
    std::shared_ptr<FakeSource> source;
    // Atomic, so a listing that runs on another thread can be counted while the test reads the
    // number.
    std::atomic<int> listings{0};
};

using VkzTest::QualifiedPath;

// Two scripted managers, npm and pip, behind a workspace that opens with the first command. Tests
// change the managers' handlers before that, or assign a workspace of their own.
class CommandsTest : public ManagerSetFixture {
protected:
    // The starting stock the expected rows are built on: three installed packages over both
    // managers and one update, lodash from 4.0 to 4.1.
    CommandsTest() {
        npm_.manager->SetInstalled({npm_.Make("left-pad", "1.0", ""), npm_.Make("lodash", "4.0", "")});
        npm_.manager->SetUpdates({npm_.Make("lodash", "4.0", "4.1")});
        pip_.manager->SetInstalled({pip_.Make("requests", "2.0", "")});
    }

    // Parses the arguments as the command line would and blocks until the reply is there. A
    // refusal by the parser therefore leaves as an exception and not as a reply, so the tests pass
    // lines that parse.
    CliReply Execute(std::vector<std::string> arguments, bool verify = false, Runtime::CancellationToken token = {}) {
        // Opened once and kept, so policies and history carry over from one call to the next, and
        // a workspace a test has assigned beforehand is used as it is.
        if (!workspace_) {
            workspace_ = OpenWith({npm_.manager, pip_.manager});
        }
        return CliCommands::ExecuteAsync(*workspace_, CliArguments::Parse(arguments), token, verify).Get();
    }

    // Writes each package as "manager id installed>offered". The versions may be empty: an
    // installed row without an update reads "npm left-pad 1.0>", a search hit "npm found >9.0".
    static std::vector<std::string> Ids(const CliReply& reply) {
        std::vector<std::string> ids;
        for (const auto& package : reply.Output.Packages) {
            ids.push_back(package.Manager + " " + package.Id + " " + package.InstalledVersion + ">" +
                          package.OfferedVersion);
        }
        return ids;
    }
    static std::vector<std::string> ManagerIds(const CliReply& reply) {
        std::vector<std::string> ids;
        for (const auto& manager : reply.Output.Managers) {
            ids.push_back(manager.Id);
        }
        return ids;
    }

    Scripted npm_{"npm"};
    Scripted pip_{"pip"};
    // Declared after the two managers, so it is destroyed before them.
    std::unique_ptr<TestWorkspace> workspace_;
};

// Each reading command: whether it scans, its rows (installed view: installed > offered; search
// view: > found) and its managers.
TEST_F(CommandsTest, ReadingCommandsAnswerTheirRowsAndManagers) {
    // Builds the hit from the query, so the row "pip http-lib >3.0" also shows that the text http
    // reached the manager unchanged.
    pip_.manager->OnSearch = [this](std::string_view query) {
        return PackageList{pip_.Make(std::string(query) + "-lib", "3.0", "")};
    };
    // Answers with the same hit whatever was asked. Together with pip's hit it shows that a search
    // without --manager gathers from both, and one with --manager pip leaves this row out.
    npm_.manager->OnSearch = [this](std::string_view) { return PackageList{npm_.Make("found", "9.0", "")}; };
    // The expected rows and managers are compared with their order, so npm has to come before pip
    // here as in the reply.
    struct Case {
        std::vector<std::string> arguments;
        bool scans;
        std::vector<std::string> rows;
        std::vector<std::string> managers;
    };
    const std::vector<Case> cases{
        {{"status"}, false, {}, {"npm", "pip"}},
        {{"status", "--manager", "pip"}, false, {}, {"pip"}},
        {{"list"}, true, {"npm left-pad 1.0>", "npm lodash 4.0>", "pip requests 2.0>"}, {"npm", "pip"}},
        {{"scan", "--manager", "npm"}, true, {"npm left-pad 1.0>", "npm lodash 4.0>"}, {"npm"}},
        {{"updates"}, true, {"npm lodash 4.0>4.1"}, {"npm", "pip"}},
        {{"updates", "--manager", "pip"}, true, {}, {"pip"}},
        {{"search", "--query", "http"}, false, {"npm found >9.0", "pip http-lib >3.0"}, {"npm", "pip"}},
        {{"search", "--query", "http", "--manager", "pip"}, false, {"pip http-lib >3.0"}, {"pip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + std::to_string(c.arguments.size()));
        // The counters run on over the cases, which share one workspace, so a scan shows as a
        // difference from this value and not as an absolute count.
        const int before = npm_.listings + pip_.listings;
        const auto reply = Execute(c.arguments);
        EXPECT_EQ(reply.ExitCode, 0);
        EXPECT_EQ(reply.Output.Status, "ok");
        EXPECT_EQ(reply.Output.Command, c.arguments.front());
        EXPECT_EQ(reply.Output.SchemaVersion, 1);
        EXPECT_FALSE(reply.Output.Error);
        // Checks both directions: list, scan and updates have to ask a manager for its installed
        // packages, status and search must not.
        EXPECT_EQ(npm_.listings + pip_.listings > before, c.scans);
        EXPECT_EQ(Ids(reply), c.rows);
        EXPECT_EQ(ManagerIds(reply), c.managers);
        EXPECT_TRUE(reply.Output.Operations.empty());
    }
}

// A row is described with its identity key, reduced source, environment, context and policy.
TEST_F(CommandsTest, DescribeShowsTheRowAsTheReplyCarriesIt) {
    workspace_ = OpenWith({npm_.manager});
    // The row is built by hand and never scanned; Describe takes its data from the row and asks
    // the workspace about the policy.
    const InventoryRow update(npm_.Make("lodash", "4.0", "4.1"), "Global");
    // The last argument selects the view. With true the package's own version is the installed one
    // and its new version the offered one; with false, as for a search hit, its own version
    // becomes the offered one.
    auto described = CliCommands::Describe(update, *workspace_, true);
    EXPECT_EQ(described.Identity, update.PolicyKey());
    EXPECT_EQ(described.Manager, "npm");
    EXPECT_EQ(described.Id, "lodash");
    EXPECT_EQ(described.Source, "https://npm.example/feed");
    EXPECT_EQ(described.Environment, "Global");
    EXPECT_EQ(described.InstalledVersion, "4.0");
    EXPECT_EQ(described.OfferedVersion, "4.1");
    EXPECT_TRUE(described.Allowed);

    // Excluding the package turns Allowed to false in the next description, so the policy is read
    // when a row is described and not when it is built.
    workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.Excluded = true; });
    described = CliCommands::Describe(update, *workspace_, false);
    EXPECT_EQ(described.InstalledVersion, "");
    EXPECT_EQ(described.OfferedVersion, "4.0") << "a search hit offers its own version";
    EXPECT_FALSE(described.Allowed);

    auto venv = std::make_shared<ScriptedManager>("pip", "pip");
    // The third argument is the interpreter, the fifth the manifest and the sixth the
    // architecture. Both paths are filled so that the check below can tell which of them becomes
    // the context.
    venv->SetContext(InstallationContext("", "", QualifiedPath("/srv/venv/bin/python"), "",
                                         QualifiedPath("/srv/venv/pyvenv.cfg"), "x64"));
    const auto source = std::make_shared<FakeSource>(*venv, "pypi", "https://pypi.example:443/simple/");
    const InventoryRow row(std::make_shared<Package>("x", "x", "1", "", source, venv), "Python 1: /srv/venv");
    described = CliCommands::Describe(row, *workspace_, true);
    // The context is expected in upper case, the form the path has in the identity, and not as it
    // was given.
    EXPECT_EQ(described.Context, Lumapak::Core::Text::ToUpperInvariant(QualifiedPath("/srv/venv/bin/python")))
        << "the interpreter before the manifest, as the identity keeps it";
    EXPECT_EQ(described.Source, "https://pypi.example/simple") << "the scheme's default port is left out";
    EXPECT_EQ(described.Architecture, "x64");
}

// A manager that failed its detection or its scan makes a reading command "partial" with exit code
// 4; one that is merely missing has no error and leaves it "ok".
TEST_F(CommandsTest, AFailedManagerMakesAReadingCommandPartial) {
    struct Case {
        // Shown in the trace, since two cases break the manager in the same way and differ just in
        // the arguments.
        const char* name;
        // Applied to a fresh manager before the workspace opens, so that a failing OnInitialize is
        // already in place when detection runs.
        std::function<void(Scripted&)> arrange;
        std::vector<std::string> arguments;
        int exitCode;
        std::string status;
    };
    const std::vector<Case> cases{
        {"detection failed",
         [](Scripted& s) { s.manager->OnInitialize = [] { throw Errors::IoError("npm zerbrochen"); }; },
         {"status"},
         4,
         "partial"},
        {"scan failed",
         [](Scripted& s) { s.manager->OnInstalled = [] { throw Errors::IoError("npm zerbrochen"); }; },
         {"list"},
         4,
         "partial"},
        {"the failed manager filtered out",
         [](Scripted& s) { s.manager->OnInitialize = [] { throw Errors::IoError("npm zerbrochen"); }; },
         {"status", "--manager", "pip"},
         0,
         "ok"},
        {"missing", [](Scripted& s) { s.manager->SetReady(false); }, {"list"}, 0, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new npm for each case, so a handler that throws or a manager set to missing does not
        // reach into the next one.
        Scripted npm("npm");
        c.arrange(npm);
        // Assigned before Execute, which would otherwise open the fixture's own pair of managers.
        workspace_ = OpenWith({npm.manager, pip_.manager});
        const auto reply = Execute(c.arguments);
        EXPECT_EQ(reply.ExitCode, c.exitCode);
        EXPECT_EQ(reply.Output.Status, c.status);
        EXPECT_FALSE(reply.Output.Error) << "the manager carries the error, not the reply";
        // Tests for an empty list before front() is used. With --manager pip the first entry is
        // pip, which is how the filtered case stays clear of npm's failure.
        const bool npmListed = !reply.Output.Managers.empty() && reply.Output.Managers.front().Id == "npm";
        if (c.exitCode == 4) {
            ASSERT_TRUE(npmListed);
            EXPECT_EQ(reply.Output.Managers.front().Error, "npm zerbrochen");
        }
    }
}

// Install candidates: the identifier ignoring case, the given source only, the context when given;
// none or several left is refused, and a pip target needs an explicit context before anything runs.
TEST_F(CommandsTest, InstallMatchesIdentifierSourceAndContext) {
    // A second source of the same manager. The search below then returns Chalk from the main
    // source and chalk from the mirror, so the identifier alone would match twice and the source
    // has to decide.
    const auto mirror = std::make_shared<FakeSource>(*npm_.manager, "mirror", "https://mirror.example/npm");
    npm_.manager->OnSearch = [this, mirror](std::string_view) {
        return PackageList{npm_.Make("Chalk", "5.0", ""), npm_.Make("chalk", "5.0", "", mirror),
                           npm_.Make("chalk-cli", "1.0", "")};
    };
    auto venv = std::make_shared<ScriptedManager>("pip", "pip");
    // The row's context has an interpreter and a project folder but no manifest; the cases below
    // reach it through the project folder.
    venv->SetContext(
        InstallationContext("", "", QualifiedPath("/srv/venv/bin/python"), QualifiedPath("/srv/proj"), "", ""));
    const auto pypi = std::make_shared<FakeSource>(*venv, "pypi", "https://pypi.example/simple");
    // The handler is stored in the manager itself. Capturing a shared pointer would make the
    // manager own itself and never be freed, so it takes a weak one and locks it when the search
    // runs.
    venv->OnSearch = [weak = std::weak_ptr<ScriptedManager>(venv), pypi](std::string_view) {
        return PackageList{std::make_shared<Package>("rich", "rich", "13.0", "", pypi, weak.lock())};
    };
    workspace_ = OpenWith({npm_.manager, venv});

    // One message stands for both no candidate and several, so the table cannot tell the two apart
    // by the text.
    const std::string notOne = "Das konkrete Paket/der Kontext fehlt oder ist mehrdeutig.";
    const std::string needsContext = "Dieses Ziel benötigt einen ausdrücklich angegebenen --context.";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string result; // the planned row, or the error text
    };
    const std::vector<Case> cases{
        {{"--id", "CHALK", "--source", "https://mirror.example/npm/", "--manager", "npm"}, 0, "npm chalk >5.0"},
        {{"--id", "chalk", "--source", "HTTPS://npm.example:443/feed", "--manager", "npm"}, 0, "npm Chalk >5.0"},
        {{"--id", "chalk", "--source", "https://other.example/", "--manager", "npm"}, 2, notOne},
        {{"--id", "chalk", "--source", "https://npm.example/feed", "--manager", "pip"}, 2, notOne},
        {{"--id", "rich", "--source", "https://pypi.example/simple", "--manager", "pip"}, 2, needsContext},
        {{"--id", "rich", "--source", "https://pypi.example/simple", "--manager", "pip", "--context",
          QualifiedPath("/srv/other")},
         2,
         notOne},
        {{"--id", "rich", "--source", "https://pypi.example/simple", "--manager", "pip", "--context",
          QualifiedPath("/srv/proj/")},
         0,
         "pip rich >13.0"},
    };
    for (const auto& c : cases) {
        // Positions 1, 3 and 5 are the values of --id, --source and --manager; the rows have to
        // keep those three options in that order.
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[3] + " " + c.arguments[5]);
        // A refusal has to come out the same for a dry run and a confirmed one. Cases that succeed
        // are tried as a dry run and skipped with --yes, which would start the installation.
        for (const auto* confirm : {"--dry-run", "--yes"}) {
            if (c.exitCode == 0 && std::string(confirm) == "--yes") {
                continue;
            }
            auto arguments = c.arguments;
            arguments.insert(arguments.begin(), "install");
            arguments.push_back(confirm);
            const auto reply = Execute(arguments);
            EXPECT_EQ(reply.ExitCode, c.exitCode) << confirm;
            if (c.exitCode == 0) {
                EXPECT_EQ(reply.Output.Status, "planned");
                // Comparing with a list of one also shows that the other candidates are gone from
                // the reply.
                EXPECT_EQ(Ids(reply), std::vector<std::string>{c.result});
            } else {
                EXPECT_EQ(reply.Output.Status, "error");
                EXPECT_EQ(reply.Output.Error, c.result);
                EXPECT_TRUE(reply.Output.Packages.empty());
            }
        }
    }
    EXPECT_TRUE(workspace_->Queue().empty()) << "nothing ran";
    EXPECT_TRUE(workspace_->History().empty());
}

// A context path matches one of the row's three paths by canonical form; empty paths never match.
TEST(CliCommandsContext, ContextMatchesByCanonicalPath) {
    const auto manager = std::make_shared<FakeManager>("pip", "pip");
    const auto source = std::make_shared<FakeSource>(*manager, "pypi", "https://pypi.example/");
    // All rows share one manager, so its context is set just before the row is built, and each row
    // is checked before the next call changes the context again.
    const auto rowIn = [&](InstallationContext context) {
        manager->SetContext(std::move(context));
        return InventoryRow(std::make_shared<Package>("x", "x", "1", "", source, manager), "Python 1");
    };
    struct Case {
        InstallationContext context;
        std::string path;
        bool matches;
    };
    // Canonical form ignores case and a closing slash, so /SRV/ENV/BIN/PYTHON/ finds
    // /srv/env/bin/python. A folder above the interpreter is no match: /srv/env is refused. The
    // last row has three empty paths and asks for the root, which must not count as equal to
    // nothing.
    const std::vector<Case> cases{
        {{"", "", "/srv/env/bin/python", "", "", ""}, "/srv/env/bin/python", true},
        {{"", "", "/srv/env/bin/python", "", "", ""}, "/SRV/ENV/BIN/PYTHON/", true},
        {{"", "", "", "/srv/proj", "", ""}, "/srv/proj/", true},
        {{"", "", "", "", "/srv/proj/.config/dotnet-tools.json", ""}, "/srv/proj/.config/dotnet-tools.json", true},
        {{"", "", "/srv/env/bin/python", "", "", ""}, "/srv/env", false},
        {{"", "", "", "", "", ""}, "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context.ToString() + " ? " + c.path);
        EXPECT_EQ(CliCommands::ContextMatches(rowIn(c.context), c.path), c.matches);
    }
}

// "update" refuses a row its policy excludes; with "--all-allowed" and no allowed update it
// completes with nothing run and no verification scan.
TEST_F(CommandsTest, UpdateRefusesABlockedRowAndCompletesWithNoneAllowed) {
    (void)Execute({"status"});
    // The status command before this line opened the workspace, which the policy change needs. The
    // row is built by hand, so its key has to equal that of the scanned lodash; otherwise the
    // refusal below would be the one for a missing target and not the one for a blocked update.
    const InventoryRow update(npm_.Make("lodash", "4.0", "4.1"), "Windows");
    workspace_->ChangePolicy(update, [](Core::PackagePolicy& policy) { policy.Excluded = true; });

    // The refusal does not depend on whether anything would run: the dry run is turned down like
    // the confirmed update.
    for (const auto* confirm : {"--dry-run", "--yes"}) {
        SCOPED_TRACE(confirm);
        auto reply = Execute({"update", "--identity", update.PolicyKey(), confirm});
        EXPECT_EQ(reply.ExitCode, 2);
        EXPECT_EQ(reply.Output.Error, "Dieses Update ist gesperrt oder seine Quelle ungeklärt.");

        const int before = npm_.listings;
        // Verification is switched on here, yet the listing count below may grow by one only: with
        // nothing run there is nothing to verify, and a second scan would make it two.
        reply = Execute({"update", "--all-allowed", confirm}, true);
        EXPECT_EQ(reply.ExitCode, 0);
        // An empty plan still counts as success, and just the word differs between the confirmed
        // run and the dry run.
        EXPECT_EQ(reply.Output.Status, std::string(confirm) == "--yes" ? "completed" : "planned");
        EXPECT_TRUE(reply.Output.Packages.empty());
        EXPECT_TRUE(reply.Output.Operations.empty());
        EXPECT_EQ(npm_.listings, before + 1) << "the scan before the plan only";
    }
    const auto reply = Execute({"uninstall", "--identity", "vkz1-none", "--yes"});
    EXPECT_EQ(reply.Output.Error, "Das konkrete Paket/der Kontext fehlt oder ist mehrdeutig.");
    EXPECT_TRUE(workspace_->History().empty());
}

// Commands over the reference manager's tool: exact versions, and the exit code of completed runs.
class CommandRunsTest : public ManagerSetFixture {
protected:
    // Puts the fake tool on the search path, scripts its answers and scans once, so that each test
    // starts with the key of one known update.
    CommandRunsTest() : path_("PATH", VkzTest::SearchPathWith(tool_.Folder())) {
        tool_.Answer("--version", "1.0\n");
        // The fields are identifier, name, installed version and new version. The last one stays
        // empty in the installed listing and holds 2.0 in the updates listing.
        tool_.Answer("installed", "app|App|1.0|\n");
        tool_.Answer("updates", "app|App|1.0|2.0\n");
        // The versions that can be asked for exactly: 1.5 is offered although the update goes to
        // 2.0, and 1.7 is not.
        tool_.Answer("versions app", "1.5\n2.0\n");
        workspace_ = OpenWith({std::make_shared<EngineTest::ReferenceManager>()});
        workspace_->ScanAsync({}, false).Get();
        // at(0) throws on an empty list, so a scan that did not find the update stops the test
        // here instead of giving it an empty key.
        identity_ = workspace_->Updates()->at(0).PolicyKey();
    }

    CliReply Execute(std::vector<std::string> arguments, bool verify = false) {
        return CliCommands::ExecuteAsync(*workspace_, CliArguments::Parse(arguments), {}, verify).Get();
    }

    // Has to stay declared before path_, whose initializer asks for its folder. It is also
    // destroyed after path_, so the environment is put back while the folder still exists.
    EngineTest::FakeTool tool_;
    VkzTest::ScopedEnv path_;
    std::unique_ptr<TestWorkspace> workspace_;
    std::string identity_;
};

// A dry run with a version the manager does not offer is refused; with an offered one it is
// planned: the bound row in the packages, nothing run, nothing recorded.
TEST_F(CommandRunsTest, ADryRunChecksTheExactVersion) {
    // 1.7 is missing from the tool's versions 1.5 and 2.0, so the plan is refused although the
    // identity is valid and has an update.
    auto reply = Execute({"update", "--identity", identity_, "--version", "1.7", "--dry-run"});
    EXPECT_EQ(reply.ExitCode, 2);
    EXPECT_EQ(reply.Output.Error, "Die exakte Zielversion ist nicht verfügbar.");

    reply = Execute({"update", "--identity", identity_, "--version", "1.5", "--dry-run", "--json"});
    EXPECT_EQ(reply.ExitCode, 0);
    EXPECT_EQ(reply.Output.Status, "planned");
    ASSERT_EQ(reply.Output.Packages.size(), 1u);
    EXPECT_EQ(reply.Output.Packages[0].Id, "app");
    EXPECT_EQ(reply.Output.Packages[0].InstalledVersion, "1.0");
    EXPECT_EQ(reply.Output.Packages[0].OfferedVersion, "1.5") << "the row bound to the version";
    EXPECT_TRUE(reply.Output.Operations.empty());
    EXPECT_TRUE(workspace_->Queue().empty());
    EXPECT_TRUE(workspace_->History().empty());
    // The tool itself confirms that the dry run started no update, independently of the
    // workspace's queue and history.
    EXPECT_EQ(tool_.CallCount("update app"), 0);
}

// The exit code of a command whose action ran follows the recorded status: 0 only when verified
// (a restart note included), 5 for every unconfirmed one (with its restart note too), else 4. With
// verify on the workspace scans once more.
TEST_F(CommandRunsTest, TheExitCodeFollowsTheActionsStatus) {
    // The tool's exit code that adds a restart note to the status.
    constexpr int Restart = EngineTest::ReferenceManager::RestartExitCode;
    struct Case {
        int toolExitCode;
        std::string installedAfter;
        std::string status;
        int exitCode;
    };
    // The status comes from the exit code and the listing afterwards taken together. Exit code 0
    // with 2.0 listed is verified and gives 0; exit code 0 with 1.0 still listed is unconfirmed
    // and gives 5; exit code 1 has failed and gives 4. The restart code behaves like 0 in both
    // respects and just adds its note.
    const std::vector<Case> cases{
        {0, "app|App|2.0|\n", "Erfolgreich verifiziert", 0},
        {Restart, "app|App|2.0|\n", "Erfolgreich verifiziert – Neustart erforderlich", 0},
        {0, "app|App|1.0|\n", "Unbestätigt", 5},
        {Restart, "app|App|1.0|\n", "Unbestätigt – Neustart erforderlich", 5},
        {1, "app|App|1.0|\n", "Fehlgeschlagen", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Back to 1.0 and scanned again, because an earlier case may have left the listing at 2.0.
        tool_.Answer("installed", "app|App|1.0|\n");
        workspace_->ScanAsync({}, false).Get();
        tool_.Answer("update app", "", c.toolExitCode);
        // The listing shows the result of the action only once the action runs.
        tool_.Gate("update app");
        // The number of processes seen at the gate so far. The cases share one tool, so a new
        // process is recognized by the count moving away from this value.
        const auto started = tool_.HangingProcessIds("update app").size();
        const int scansBefore = tool_.CallCount("updates");

        // Not waited for yet: the action will hang at the gate, and the test has to change the
        // listing meanwhile. Calling Get here would block for good.
        auto pending = CliCommands::ExecuteAsync(
            *workspace_, CliArguments::Parse(std::vector<std::string>{"update", "--identity", identity_, "--yes"}), {},
            true);
        // Waits until the update process really hangs at the gate. By then the plan has been made
        // from the old listing, so the new one can no longer disturb it.
        while (tool_.HangingProcessIds("update app").size() == started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The order matters: the new listing has to be in place before Go releases the process,
        // since the result is checked against the listing once the process ends.
        tool_.Answer("installed", c.installedAfter);
        tool_.Go("update app");
        const auto reply = pending.Get();
        EXPECT_EQ(reply.ExitCode, c.exitCode) << reply.Output.Error.value_or("");
        // The reply knows just two words here; an unconfirmed action counts as failed too, and the
        // exit codes 4 and 5 keep the two apart.
        EXPECT_EQ(reply.Output.Status, c.exitCode == 0 ? "completed" : "failed");
        ASSERT_EQ(reply.Output.Operations.size(), 1u);
        EXPECT_EQ(reply.Output.Operations[0].Status, c.status);
        // The reply carries the same record the history got, so the two cannot report different
        // outcomes.
        EXPECT_EQ(reply.Output.Operations[0], workspace_->History().back());
        EXPECT_EQ(tool_.CallCount("updates") - scansBefore, 2) << "the scan before the plan and the verification";
    }
}

// A search the manager fails (the engine answers it as an incomplete listing) is no empty answer:
// "search" is partial and names the failure at the manager, in the text form too, and "install"
// fails with it instead of calling the target ambiguous. The failure does not stay with the manager.
TEST_F(CommandRunsTest, AFailedSearchIsReportedInsteadOfAnsweredAsNoHits) {
    const std::string reason = "Die Paketsuche konnte nicht vollständig ausgeführt werden.";
    // The parser refuses unknown manager ids, so the reference manager runs under the id npm here.
    // This replaces the workspace the fixture opened.
    workspace_ = OpenWith({std::make_shared<EngineTest::ReferenceManager>(
        EngineTest::ReferenceManager::Options{.Id = "npm", .Name = "RefTool"})});
    const std::vector<std::string> install{
        "install", "--manager", "npm", "--id", "app", "--source", "https://packages.invalid/reference", "--dry-run"};
    struct Case {
        std::vector<std::string> arguments;
        bool searchFails;
        int exitCode;
        std::string status;
        std::optional<std::string> error; // the reply's
        std::optional<std::string> managerError; // the manager's
        std::size_t packages;
    };
    // The cases run on one workspace in this order, so each failing search is followed by a
    // working one that has to come out without the error; this is what shows that the failure is
    // not kept. The closing status checks the same for a command that does not search.
    const std::vector<Case> cases{
        {{"search", "--query", "app"}, true, 4, "partial", std::nullopt, reason, 0},
        {{"search", "--query", "app"}, false, 0, "ok", std::nullopt, std::nullopt, 1},
        {install, true, 4, "error", reason, std::nullopt, 0},
        {install, false, 0, "planned", std::nullopt, std::nullopt, 1},
        {{"status"}, false, 0, "ok", std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.searchFails ? " with a failing search" : ""));
        // Exit code 1 makes the search fail, whatever the text says; the output index unreachable
        // does not appear in the expected reason.
        if (c.searchFails) {
            tool_.Answer("search app", "index unreachable", 1);
        } else {
            tool_.Answer("search app", "app|App|1.0\n");
        }
        const auto reply = Execute(c.arguments);
        EXPECT_EQ(reply.ExitCode, c.exitCode);
        EXPECT_EQ(reply.Output.Status, c.status);
        // Both sides are optional: std::nullopt demands that the reply has no error at all, which
        // an empty text would not satisfy.
        EXPECT_EQ(reply.Output.Error, c.error);
        EXPECT_EQ(reply.Output.Packages.size(), c.packages);
        // An error reply names its reason itself, so the managers are checked just for the other
        // replies.
        if (c.status != "error") {
            ASSERT_EQ(reply.Output.Managers.size(), 1u);
            EXPECT_EQ(reply.Output.Managers[0].Error, c.managerError);
            // The version in the good status is the tool's answer to --version from the fixture.
            EXPECT_EQ(reply.Output.Managers[0].Status, c.managerError ? "Suche fehlgeschlagen" : "Erkannt: 1.0");
        }
    }
    EXPECT_EQ(tool_.CallCount("install app"), 0) << "nothing ran";
}

// A command cancelled while it waits for the workspace ends with the cancellation reply.
TEST_F(CommandRunsTest, ACancelledCommandAnswers130) {
    // Holds the scan gate until the end of the test, so list cannot get past its wait and nothing
    // but the cancellation can end it.
    auto scan = workspace_->TakeScanGate();
    Runtime::CancellationTokenSource cancel;
    auto pending = CliCommands::ExecuteAsync(*workspace_, CliArguments::Parse(std::vector<std::string>{"list"}),
                                             cancel.Token(), false);
    // Cancelled after the command was started. The reply still comes through Get as a normal value
    // and not as an exception.
    cancel.Cancel();
    const auto reply = pending.Get();
    EXPECT_EQ(reply.ExitCode, 130);
    EXPECT_EQ(reply.Output.Status, "error");
    EXPECT_EQ(reply.Output.Command, "list");
}

// These four types add nothing to their bases. They exist to tell a check for the exact type from
// one that accepts derived types: the argument and cancellation ones keep their base's exit code,
// the other two fall to 4.
class DerivedInvalidData : public Errors::InvalidDataError {
    using InvalidDataError::InvalidDataError;
};
class DerivedBusy : public Errors::WorkspaceBusyException {
    using WorkspaceBusyException::WorkspaceBusyException;
};
class DerivedArgument : public Errors::ArgumentError {
    using ArgumentError::ArgumentError;
};
class DerivedCancellation : public Errors::OperationCanceledError {
    using OperationCanceledError::OperationCanceledError;
};

// Returns an E that carries an IoError as its cause. std::throw_with_nested throws an unnamed type
// derived from E and std::nested_exception, so the thrown type is never E itself; a plain
// comparison of types would miss it, yet it has to be treated as E.
template <class E> std::exception_ptr Nested(const char* message) {
    try {
        try {
            throw Errors::IoError("cause");
        } catch (...) {
            std::throw_with_nested(E(message));
        }
    } catch (...) {
        return std::current_exception();
    }
}

// The exit code of a failure by its kind: a cancellation and an argument error of any kind, exactly
// an invalid-data error (a cause nested in it or not) and exactly the busy lease; every other
// failure, errors derived from those two included, gives 4.
TEST(CliCommandsFailure, TheExitCodeFollowsTheExactKind) {
    VkzTest::TempDir folder;
    // Kept alive through the test, because the second Acquire on the same folder is refused just
    // while this lease is held.
    const auto held = Core::WorkspaceLease::Acquire(folder.Path());
    std::exception_ptr leaseRefusal;
    try {
        (void)Core::WorkspaceLease::Acquire(folder.Path());
    } catch (...) {
        // The refusal as the lease throws it, next to the busy error made by hand in the table;
        // both have to give 3.
        leaseRefusal = std::current_exception();
    }
    struct Case {
        const char* name;
        std::exception_ptr failure;
        int exitCode;
    };
    // The last two rows lie outside the project's own errors: a plain std::runtime_error and a
    // thrown int, which has no message to read. Both still have to produce a reply, with the
    // general code 4.
    const std::vector<Case> cases{
        {"cancellation", std::make_exception_ptr(Errors::OperationCanceledError("x")), 130},
        {"derived cancellation", std::make_exception_ptr(DerivedCancellation("x")), 130},
        {"argument", std::make_exception_ptr(Errors::ArgumentError("x")), 2},
        {"derived argument", std::make_exception_ptr(DerivedArgument("x")), 2},
        {"invalid data", std::make_exception_ptr(Errors::InvalidDataError("x")), 2},
        {"invalid data with a cause", Nested<Errors::InvalidDataError>("x"), 2},
        {"derived invalid data", std::make_exception_ptr(DerivedInvalidData("x")), 4},
        {"json reader", std::make_exception_ptr(Core::CliJsonError("x")), 4},
        {"json reader with a cause", Nested<Core::CliJsonError>("x"), 4},
        {"busy", std::make_exception_ptr(Errors::WorkspaceBusyException("x")), 3},
        {"the lease's own refusal", leaseRefusal, 3},
        {"derived busy", std::make_exception_ptr(DerivedBusy("x")), 4},
        {"input/output", std::make_exception_ptr(Errors::IoError("x")), 4},
        {"invalid operation", std::make_exception_ptr(Errors::InvalidOperationError("x")), 4},
        {"standard", std::make_exception_ptr(std::runtime_error("x")), 4},
        {"no exception", std::make_exception_ptr(42), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer would mean that the second Acquire went through; the test stops here
        // instead of handing it to Failure.
        ASSERT_TRUE(c.failure);
        const auto reply = CliCommands::Failure("list", c.failure);
        EXPECT_EQ(reply.ExitCode, c.exitCode);
    }
}

// A state file that cannot be loaded: the JSON reader's errors and a file that cannot be read answer
// 4, only the file's own two checks (a null document, another schema) are invalid data with 2.
TEST(CliCommandsFailure, AStateFileThatCannotBeLoadedAnswers4UnlessItsOwnChecksRefuseIt) {
    // The exit code separates two stages of loading: text that cannot be read into a state gives
    // 4, while a document that reads as JSON but is null or has SchemaVersion 2 gives 2.
    struct Case {
        const char* name;
        // The file's text; none: a folder stands at the file's place.
        std::optional<std::string> text;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases{
        {"malformed", "{\"SchemaVersion\": 1 \"History\": []}", 4, "not a valid JSON document"},
        {"truncated", "{\"SchemaVersion\": 1, \"History\": [", 4, "not a valid JSON document"},
        {"empty file", "", 4, "not a valid JSON document"},
        {"unknown member", "{\"checkOnStartup\": true}", 4, "$.checkOnStartup is not part of the format"},
        {"wrong type", "{\"CheckIntervalMinutes\": \"240\"}", 4, "$.CheckIntervalMinutes could not be read"},
        {"wrong type inside", "{\"History\": [{\"Time\": 5}]}", 4, "$.History[0].Time could not be read"},
        {"unreadable", std::nullopt, 4, "Die Einstellungsdatei kann nicht gelesen werden"},
        {"null document", "null", 2, "Die Einstellungsdatei ist leer."},
        {"other schema", "{\"SchemaVersion\": 2}", 2,
         "Unbekannte Einstellungs-Schemaversion. Die Datei wurde nicht ver\u00e4ndert."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, so neither a file nor a folder left at the state path
        // reaches the next one.
        VkzTest::TempDir folder;
        const Core::StateStore store(folder.Path());
        if (c.text) {
            VkzTest::WriteFile(store.StatePath(), *c.text);
        } else {
            // Creates a folder with the state file's name, so something exists at the path but
            // cannot be read as a file. A missing file would be a different case.
            std::filesystem::create_directories(store.StatePath());
        }
        std::exception_ptr failure;
        try {
            (void)store.Load();
        } catch (...) {
            failure = std::current_exception();
        }
        // Stops at a state that loaded although it should not have; the checks below need a
        // failure to work on.
        ASSERT_TRUE(failure) << "loaded";
        const auto reply = CliCommands::Failure("status", failure);
        EXPECT_EQ(reply.ExitCode, c.exitCode);
        EXPECT_EQ(reply.Output.Status, "error");
        ASSERT_TRUE(reply.Output.Error);
        // Looks for the message inside the error, so the reply may say more around it, and prints
        // the full text when it is not found.
        EXPECT_NE(reply.Output.Error->find(c.message), std::string::npos) << *reply.Output.Error;
    }
}

// The failure reply: the command as given, status "error", empty lists and the redacted message.
TEST(CliCommandsFailure, TheReplyCarriesTheRedactedMessage) {
    // The redaction works from registered texts: the secret has to be known before the reply is
    // made, and each place it appears at is then replaced.
    Lumapak::Core::Logging::SecretRedaction::Register("hunter2-secret");
    const auto reply = CliCommands::Failure(
        "--bogus", std::make_exception_ptr(Errors::IoError("Anmeldung mit hunter2-secret fehlgeschlagen")));
    // Failure passes the command on without checking it, so a line the parser refused can still be
    // reported under the word the user typed.
    EXPECT_EQ(reply.Output.Command, "--bogus");
    EXPECT_EQ(reply.Output.Status, "error");
    EXPECT_EQ(reply.Output.SchemaVersion, 1);
    // The replacement is confined to the secret; the words around it stay, so the message remains
    // readable.
    EXPECT_EQ(reply.Output.Error, "Anmeldung mit <vertraulich> fehlgeschlagen");
    EXPECT_TRUE(reply.Output.Packages.empty());
    EXPECT_TRUE(reply.Output.Managers.empty());
    EXPECT_TRUE(reply.Output.Operations.empty());
}

} // namespace
