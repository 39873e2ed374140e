/*
 * These tests check what BasePkgDetailsHelper does around the two overrides that a manager
 * supplies, one filling in details and one listing versions. The public calls first check that the
 * manager is ready and that the package identifier suits its command line; GetVersions also looks
 * at the capabilities. Only then does the override run. An error from the check or the override
 * goes to the log, and the caller gets an empty list or the details as far as they were filled.
 * Call counters in the scripted helper and a log sink of the fixture's own show which path was
 * taken.
 */
#include "Lumapak/PackageEngine/ManagerClasses/BasePkgDetailsHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "TestSupport.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ModelTest;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::IoError;
using Lumapak::Core::Logging::LevelDebug;
using Lumapak::Core::Logging::LevelError;
using Lumapak::Core::Logging::LevelInfo;
using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Logging::LogSink;
using Lumapak::Core::Logging::ScopedLogSinkOverride;
using Lumapak::PackageEngine::ManagerClasses::BasePkgDetailsHelper;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDetails;
using Strings = std::vector<std::string>;

// A manager's helper that fills one field, lists two versions, and fails when told to.
class ScriptedDetailsHelper : public BasePkgDetailsHelper {
public:
    using BasePkgDetailsHelper::BasePkgDetailsHelper;

    // Switched by a test between calls. The counters below go up on entry to an override, before
    // it can fail, so 0 means that a guard stopped the call earlier.
    bool fail = false;
    int detailsCalls = 0;
    int versionsCalls = 0;

protected:
    void GetDetails_UnSafe(PackageDetails& details) override {
        ++detailsCalls;
        // Set before the point of failure, while Publisher is set after it. A failed load
        // therefore leaves one of the two filled, which shows that the base class does not undo
        // partial work.
        details.Description = "A tool";
        if (fail) {
            throw IoError("the tool ended with 1");
        }
        details.Publisher = "Contoso";
    }
    Strings GetInstallableVersions_UnSafe(const Interfaces::PackagePtr&) override {
        ++versionsCalls;
        if (fail) {
            throw IoError("the tool ended with 1");
        }
        return {"2.0", "1.0"};
    }
};

class BasePkgDetailsHelperTest : public ::testing::Test {
protected:
    // A row translates its accessible name, and the translations' first load logs lines of its own.
    static void SetUpTestSuite() { Lumapak::Core::CoreTools::Translate("Package {name} from {manager}"); }

    BasePkgDetailsHelperTest() : logOverride_(log_) {}

    // Each call makes a new row with details of its own; the source and the manager are shared.
    std::shared_ptr<Package> Row(std::string id = "Contoso.App") {
        return std::make_shared<Package>("Contoso App", std::move(id), "1.2.0", "1.5.0", source, manager);
    }
    // The texts of this test's log (the sink installed below) at the level.
    static Strings Logs(int level) { return VkzTest::LogTexts(level); }

    // The order of these members matters: the sink must exist before the override that installs it
    // and outlive it, and the source and the helper are built from *manager.
    LogSink log_;
    ScopedLogSinkOverride logOverride_;
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>("Tool", "tool");
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(*manager, "main", "https://feed.example/v1");
    ScriptedDetailsHelper helper{*manager};
};

TEST_F(BasePkgDetailsHelperTest, RequireShellSafeIdRefusesWhatTheCommandLineWouldMisread) {
    struct Case {
        std::string id;
        bool quoted, shell;
        std::optional<std::string> refusal;
    };
    const std::string asOption = ": the identifier would be read as a command-line option or split into further "
                                 "arguments.";
    const std::string forShell = ": the identifier is not a valid package identifier and this manager's command line "
                                 "is interpreted by a shell.";
    // Quoting helps against a space but not against a leading dash, which would still be read as
    // an option. A leading slash is refused as well, whereas the slash inside "@scope/name"
    // passes. With a shell the rule is stricter: "Contoso App" is refused even when quoted, and
    // "a&b" is refused although it passes without a shell.
    const Case cases[] = {
        {"Contoso.App", false, true, std::nullopt},
        {"-Contoso", true, false, "Refusing to look up package \"-Contoso\" on manager Tool" + asOption},
        {"/quiet", false, false, "Refusing to look up package \"/quiet\" on manager Tool" + asOption},
        {"Contoso App", false, false, "Refusing to look up package \"Contoso App\" on manager Tool" + asOption},
        {"Contoso App", true, false, std::nullopt},
        {"Contoso App", true, true, "Refusing to look up package \"Contoso App\" on manager Tool" + forShell},
        {"a&b", false, true, "Refusing to look up package \"a&b\" on manager Tool" + forShell},
        {"a&b", false, false, std::nullopt},
        {"@scope/name", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + (c.quoted ? " quoted" : "") + (c.shell ? " shell" : ""));
        manager->SetIdentifiersQuoted(c.quoted);
        manager->SetShellInterpreted(c.shell);
        const auto row = Row(c.id);
        // No refusal text means that the identifier has to be accepted.
        if (!c.refusal) {
            EXPECT_NO_THROW(helper.RequireShellSafeId(*row));
            continue;
        }
        try {
            helper.RequireShellSafeId(*row);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(error.what(), *c.refusal);
        }
    }
}

// The manager is asked only when it supports custom versions and can list them.
TEST_F(BasePkgDetailsHelperTest, GetVersionsAsksTheManagerOnlyWhenItsCapabilitiesAllow) {
    struct Case {
        const char* what;
        bool customVersions, canList;
        Strings versions;
        Strings debug, warnings;
    };
    // The two ways of not being asked differ in the log: a manager that cannot list its versions
    // gives an empty answer silently, while one without custom versions also gets a warning.
    const Case cases[] = {
        {"custom versions that can be listed",
         true,
         true,
         {"2.0", "1.0"},
         {"Found 2 versions for package Id=Contoso.App on manager Tool"},
         {}},
        {"custom versions that cannot be listed", true, false, {}, {}, {}},
        {"no custom versions",
         false,
         true,
         {},
         {},
         {"Manager Tool does not support version retrieving, this method should have not been called"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A sink for each case, laid over the fixture's, so that lines from earlier cases do not
        // count.
        LogSink sink;
        ScopedLogSinkOverride scope(sink);
        manager->MutableCapabilities().SupportsCustomVersions = c.customVersions;
        manager->MutableCapabilities().CanListVersions = c.canList;
        helper.versionsCalls = 0;

        EXPECT_EQ(helper.GetVersions(Row()), c.versions);
        // The override would return two versions, so an empty expectation goes with a call that
        // never reached it.
        EXPECT_EQ(helper.versionsCalls, c.versions.empty() ? 0 : 1);
        Strings debug, warnings;
        // Anything that is not a debug line lands in warnings, so an unexpected info or error line
        // fails the comparison too.
        for (const auto& entry : sink.Entries()) {
            (entry.Severity == LevelDebug ? debug : warnings).push_back(entry.Content);
        }
        EXPECT_EQ(debug, c.debug);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST_F(BasePkgDetailsHelperTest, GetVersionsAnswersNothingForADisabledManagerARefusedIdOrAFailure) {
    // Allowed here so that the capabilities do not end the calls before the guard under test does.
    manager->MutableCapabilities().SupportsCustomVersions = true;

    manager->SetReady(false);
    EXPECT_EQ(helper.GetVersions(Row()), Strings{});
    EXPECT_EQ(Logs(LevelWarn), Strings{"Manager Tool is disabled but yet GetPackageVersions was called"});

    manager->SetReady(true);
    // RequireShellSafeId throws for this identifier. GetVersions catches the error and logs it, so
    // the caller sees only an empty list.
    EXPECT_EQ(helper.GetVersions(Row("--all")), Strings{});
    // Covers both calls so far: neither the disabled manager nor the refused identifier reached
    // the override.
    EXPECT_EQ(helper.versionsCalls, 0);

    helper.fail = true;
    EXPECT_EQ(helper.GetVersions(Row()), Strings{});
    EXPECT_EQ(helper.versionsCalls, 1);
    // The sink collects over the whole test. Each failure adds two lines, one naming the package
    // and one with the error, so the refused and the failed call make four. The disabled manager
    // logged a warning and is not among them.
    EXPECT_EQ(Logs(LevelError),
              (Strings{"Error finding available package versions for package --all on manager Tool",
                       "InvalidOperationError: Refusing to look up package \"--all\" on manager Tool: the identifier "
                       "would be read as a command-line option or split into further arguments.",
                       "Error finding available package versions for package Contoso.App on manager Tool",
                       "IoError: the tool ended with 1"}));
}

TEST_F(BasePkgDetailsHelperTest, GetDetailsKeepsFailuresFromTheCallerAndWhatWasFilled) {
    const auto row = Row();

    helper.GetDetails(row->Details());
    EXPECT_EQ(row->Details().Publisher, "Contoso");
    EXPECT_EQ(Logs(LevelInfo), Strings{"Loaded details for package Contoso.App on manager Tool"});

    // A fresh row, because the first one already has a Publisher and could not show that the
    // failed load left it empty.
    const auto failing = Row("Contoso.Other");
    helper.fail = true;
    EXPECT_NO_THROW(helper.GetDetails(failing->Details()));
    EXPECT_EQ(failing->Details().Description, "A tool");
    EXPECT_EQ(failing->Details().Publisher, std::nullopt);
    EXPECT_EQ(Logs(LevelError), (Strings{"Error loading the details of package Contoso.Other on manager Tool",
                                         "IoError: the tool ended with 1"}));
    EXPECT_EQ(Logs(LevelInfo).size(), 1U) << "a failed load is not reported as loaded";

    // Reset so that the zeros below speak only for the refused identifier and the disabled
    // manager.
    helper.detailsCalls = 0;
    EXPECT_NO_THROW(helper.GetDetails(Row("-x")->Details()));
    EXPECT_EQ(helper.detailsCalls, 0);
    // Two lines from the failed load and two from the refused identifier.
    EXPECT_EQ(Logs(LevelError).size(), 4U);

    // The helper is still set to fail, but the override is not reached: the call ends with a
    // warning and no further error.
    manager->SetReady(false);
    helper.GetDetails(Row()->Details());
    EXPECT_EQ(helper.detailsCalls, 0);
    EXPECT_EQ(Logs(LevelWarn), Strings{"Manager Tool is disabled but yet GetPackageDetails was called"});
}

} // namespace
