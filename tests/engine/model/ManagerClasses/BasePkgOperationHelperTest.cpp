/*
 * Checks how the operation helper turns a package, its options and an operation into a manager's
 * arguments, and how it judges a finished run. A recording subclass plays the manager:
 * GetParameters adjusts and checks the options, asks the subclass for arguments and filters what
 * comes back, so an unset seenOptions after a call shows that the refusal came before the manager
 * was asked. GetResult is watched in the same way, by counting how often the verdict is left to
 * the subclass. The table tests use one helper and one fake manager for their rows, so recorded
 * values carry over from row to row unless the loop clears them.
 */
#include "Lumapak/PackageEngine/ManagerClasses/BasePkgOperationHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/ExitCode.h"
#include "SecureSettingsGrants.h"
#include "TestSupport.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ModelTest;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::LevelInfo;
using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Logging::LogSink;
using Lumapak::Core::Logging::ScopedLogSinkOverride;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::ManagerClasses::BasePkgOperationHelper;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Flag = InstallOptions::Flag;
using Text = InstallOptions::Text;
using List = InstallOptions::List;
using Strings = std::vector<std::string>;

// A manager's helper that answers fixed arguments and a fixed verdict and records what reached it.
class RecordingOperationHelper : public BasePkgOperationHelper {
public:
    using BasePkgOperationHelper::BasePkgOperationHelper;
    using BasePkgOperationHelper::GetOperationParameters;
    using BasePkgOperationHelper::GetOperationResult;

    // What the manager answers with. The default holds no empty item, so only a test that puts one
    // in sees the filtering at work.
    Strings arguments{"install", "--id", "Contoso.App"};
    // The verdict handed back when the helper leaves the decision to the manager. A test that
    // wants to prove where a verdict came from sets a value that the helper would not choose by
    // itself.
    OperationVeredict verdict = OperationVeredict::Failure;
    // A copy of the options as the manager received them, after the helper's own adjustments. It
    // stays empty until the manager is asked, which is how the refusal tests tell "refused before"
    // from "refused after".
    std::optional<InstallOptions> seenOptions;
    // Set only by the overload that takes a flag. An empty optional differs from both true and
    // false, so comparing it with false also proves that this overload ran.
    std::optional<bool> seenFlag;
    int resultCalls = 0;

protected:
    // The end of the argument path: the options are recorded here and nowhere else, and the fixed
    // arguments go back to the caller whatever the package or operation is.
    Strings GetOperationParameters(const Interfaces::PackagePtr&, const InstallOptions& options,
                                   OperationType) override {
        seenOptions = options;
        return arguments;
    }
    // Notes the flag and passes the call on to the base class, so the base's own way from this
    // overload to the one without the flag stays part of what is tested.
    Strings GetOperationParameters(const Interfaces::PackagePtr& package, const InstallOptions& options,
                                   OperationType operation, bool flag) override {
        seenFlag = flag;
        return BasePkgOperationHelper::GetOperationParameters(package, options, operation, flag);
    }
    // Counts the calls as well as answering, because the verdict alone could not show that the
    // manager was left out of a canceled run.
    OperationVeredict GetOperationResult(const Interfaces::PackagePtr&, OperationType, const Strings&,
                                         std::int32_t) override {
        ++resultCalls;
        return verdict;
    }
};

// GoogleTest builds a new fixture object for each test, so the log, the fakes and the recorded
// values start fresh there. Inside a test they are shared by the rows of its table.
class BasePkgOperationHelperTest : public ::testing::Test {
protected:
    // A row translates its accessible name, and the translations' first load logs lines of its own.
    static void SetUpTestSuite() { Lumapak::Core::CoreTools::Translate("Package {name} from {manager}"); }

    BasePkgOperationHelperTest() : logOverride_(log_) {}

    // Builds a package with 1.2.0 installed and 1.5.0 offered; the pin test relies on the second
    // number. The overrides can be given here or changed on the returned row, and the scope test
    // needs the latter to make them disagree with the row's context.
    std::shared_ptr<Package> Row(std::string id = "Contoso.App",
                                 std::optional<OverridenInstallationOptions> overrides = std::nullopt) {
        return std::make_shared<Package>("Contoso App", std::move(id), "1.2.0", "1.5.0", source, manager,
                                         std::move(overrides));
    }
    // The texts of this test's log (the sink installed below) at the level.
    static Strings Logs(int level) { return VkzTest::LogTexts(level); }

    // Must be declared before logOverride_: members are built in this order and destroyed in
    // reverse, so the sink exists before the override is given it and outlives the override.
    LogSink log_;
    ScopedLogSinkOverride logOverride_;
    // Comes before the source and the helper because both are built from *manager in their
    // initializers; moving it below them would hand them an object that does not exist yet.
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>("Tool", "tool");
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(*manager, "main", "https://feed.example/v1");
    RecordingOperationHelper helper{*manager};
};

// Every refusal happens before the manager is asked for arguments; everything else reaches it.
TEST_F(BasePkgOperationHelperTest, RefusesCommandLinesThatAToolOrAShellWouldMisread) {
    // Each default describes a plain install that is accepted, so a row names only what differs
    // from it. The rows use designated initializers, which C++ requires in the order of these
    // members; a new field has to go where the rows can still follow that order.
    struct Case {
        const char* what = "";
        OperationType operation = OperationType::Install;
        std::string id = "Contoso.App";
        std::optional<std::string> installedScope{}; // the manager's context, so the row's fixed scope
        std::optional<std::string> overrideScope{}; // set on the row after it was listed
        std::string requestedScope{};
        std::string version{};
        Strings customInstall{}, customUpdate{};
        bool shell = false, quoted = false, argv = false;
        std::string refusal{}; // empty: accepted
    };
    // The messages are compared as whole texts, so a change of wording in the helper has to be
    // repeated here.
    const std::string scopeChange = "An existing installation's scope cannot be changed by an update or removal.";
    const std::string contextMoved = "The operation's immutable installation context no longer matches its scope.";
    // The rows come in pairs that differ in one setting, to show which one decides. "Contoso App"
    // is refused unquoted and accepted quoted; "Contoso;App" is refused with a shell and accepted
    // without one. A bad version is refused both ways: "1.0,2" without a shell, "1.0 beta" with
    // one. For scopes, "machine" over an installed "user" is refused for an update and a removal
    // but accepted for an install, and an empty installed scope gives an update nothing to
    // contradict.
    const Case cases[] = {
        {.what = "an update asking for another scope",
         .operation = OperationType::Update,
         .installedScope = "user",
         .requestedScope = "machine",
         .refusal = scopeChange},
        {.what = "a removal asking for another scope",
         .operation = OperationType::Uninstall,
         .installedScope = "user",
         .requestedScope = "machine",
         .refusal = scopeChange},
        {.what = "an install may choose its scope", .installedScope = "user", .requestedScope = "machine"},
        {.what = "an update asking for the installed scope",
         .operation = OperationType::Update,
         .installedScope = "user",
         .requestedScope = "user"},
        {.what = "scopes compare by case",
         .operation = OperationType::Update,
         .installedScope = "user",
         .requestedScope = "User",
         .refusal = scopeChange},
        {.what = "an installation of no known scope",
         .operation = OperationType::Update,
         .installedScope = "",
         .requestedScope = "machine"},
        {.what = "an override scope that moved away",
         .installedScope = "user",
         .overrideScope = "machine",
         .refusal = contextMoved},
        {.what = "an override scope that agrees",
         .operation = OperationType::Update,
         .installedScope = "user",
         .overrideScope = "user"},
        {.what = "an identifier read as an option",
         .id = "--force",
         .refusal = "Refusing to build a Tool command line for the package identifier \"--force\": it would be read "
                    "as a command-line option or split into further arguments."},
        {.what = "an identifier split at its blank",
         .id = "Contoso App",
         .refusal = "Refusing to build a Tool command line for the package identifier \"Contoso App\": it would be "
                    "read as a command-line option or split into further arguments."},
        {.what = "a blank in a quoted identifier", .id = "Contoso App", .quoted = true},
        {.what = "a version read as an option",
         .version = "-v",
         .refusal = "Refusing to build a Tool command line for package Contoso.App: the requested version \"-v\" "
                    "would be read as a command-line option."},
        {.what = "an invalid version without a shell",
         .version = "1.0,2",
         .refusal = "Refusing to build a Tool command line for package Contoso.App: the requested version \"1.0,2\" "
                    "is not a valid package version."},
        {.what = "an invalid version with a shell",
         .version = "1.0 beta",
         .shell = true,
         .refusal = "Refusing to build a Tool command line for package Contoso.App: the requested version "
                    "\"1.0 beta\" is not a valid package version."},
        {.what = "a valid version", .version = "2.0.1-rc.1+build~3", .shell = true},
        {.what = "an invalid identifier with a shell",
         .id = "Contoso;App",
         .shell = true,
         .refusal = "Refusing to build a Tool command line for the package identifier \"Contoso;App\": it is not a "
                    "valid package identifier."},
        {.what = "the same identifier without a shell", .id = "Contoso;App"},
        // The settings hold custom arguments back until an administrator allows them (this test
        // grants nothing): what never reaches the tool refuses nothing.
        {.what = "custom arguments the settings hold back", .customInstall = {"--log=$(whoami)"}, .shell = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every row, not only for those that turn it on, because the manager keeps the
        // value of the row before.
        manager->SetShellInterpreted(c.shell);
        manager->SetIdentifiersQuoted(c.quoted);
        Managers::ManagerStatus status;
        if (c.argv) {
            status.ExecutableCallArgv = {"-NoProfile", "-File", "launcher.ps1"};
        }
        manager->SetStatus(status);
        // Has to happen before Row is called: the row's scope is fixed from the manager's context,
        // so setting it later would leave the row with the scope of the previous case.
        manager->SetContext(InstallationContext(c.installedScope, "user:WS\\ann", "", "", "", ""));
        const auto row = Row(c.id);
        // Changed after the row exists, so that the override can part from the fixed scope. With
        // "user" fixed and "machine" set here the operation is refused; with "user" in both places
        // it goes through.
        row->Overrides().Scope = c.overrideScope;
        InstallOptions options;
        options.Set(Text::InstallationScope, c.requestedScope);
        options.Set(Text::Version, c.version);
        // Marks the version as chosen for this operation. An update drops a version that is merely
        // saved, so without this mark a bad version in an update row would vanish before the check
        // could refuse it.
        options.VersionIsExplicit = true;
        options.Set(List::CustomParameters_Install, c.customInstall);
        options.Set(List::CustomParameters_Update, c.customUpdate);
        // Without this an accepted row would leave its options behind, and a following refusal
        // would look as if the manager had been asked.
        helper.seenOptions.reset();

        if (c.refusal.empty()) {
            EXPECT_NO_THROW(helper.GetParameters(row, options, c.operation));
            // Not throwing is not enough: the options must also have arrived at the manager, or a
            // helper that gave up silently would pass.
            EXPECT_TRUE(helper.seenOptions.has_value());
            continue;
        }
        try {
            helper.GetParameters(row, options, c.operation);
            // Reached only when no refusal was thrown. It records a failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const InvalidOperationError& error) {
            EXPECT_EQ(error.what(), c.refusal);
        }
        EXPECT_FALSE(helper.seenOptions.has_value()) << "the manager was asked for arguments";
    }
}

// The custom arguments are checked as they reach the tool: allowed by the settings and with the
// shell operators taken out, so an operator that is removed refuses nothing.
TEST_F(BasePkgOperationHelperTest, RefusesCustomArgumentsThatReachTheToolWithShellCharacters) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    VkzTest::SecureSettingsGrants grants;
    // Needed for the refusing rows: without the grant the settings would hold the custom arguments
    // back, and an argument that never reaches the tool is not refused, as the last row of the
    // previous test shows.
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);
    struct Case {
        const char* what = "";
        OperationType operation = OperationType::Install;
        Strings customInstall{}, customUpdate{};
        // The shell is on by default here, unlike in the previous table, because these checks
        // matter only when a shell reads the command line; one row turns it off to show the same
        // argument being accepted.
        bool shell = true, argv = false;
        std::string refused{}; // the argument named by the refusal; empty: accepted
    };
    // The order of the two steps shows in the values. "a|b" loses its operator and has nothing
    // left to refuse. "--log=$(whoami);" loses the semicolon, but the substitution stays, so it is
    // refused and named as "--log=$(whoami)". The "$HOME" row is an update whose bad argument sits
    // in the install list, which that operation does not read.
    const Case cases[] = {
        {.what = "a substitution", .customInstall = {"--silent", "--log=$(whoami)"}, .refused = "--log=$(whoami)"},
        {.what = "the same when the call arguments are a vector",
         .customInstall = {"--log=$(whoami)"},
         .argv = true,
         .refused = "--log=$(whoami)"},
        {.what = "the same without a shell", .customInstall = {"--log=$(whoami)"}, .shell = false},
        {.what = "operators are taken out before the check", .customInstall = {"a|b", "c;d", "e&f", "<g>"}},
        {.what = "the refusal names the argument as it would reach the tool",
         .customInstall = {"--log=$(whoami);"},
         .refused = "--log=$(whoami)"},
        {.what = "only the operation's own custom arguments count",
         .operation = OperationType::Update,
         .customInstall = {"$HOME"},
         .customUpdate = {"--quiet"}},
        {.what = "an update's custom arguments",
         .operation = OperationType::Update,
         .customUpdate = {"a`b`"},
         .refused = "a`b`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->SetShellInterpreted(c.shell);
        Managers::ManagerStatus status;
        if (c.argv) {
            // Call arguments given as a vector do not lift the check: the row that sets them
            // expects the same refusal as the row before it.
            status.ExecutableCallArgv = {"-NoProfile", "-File", "launcher.ps1"};
        }
        manager->SetStatus(status);
        InstallOptions options;
        options.Set(List::CustomParameters_Install, c.customInstall);
        options.Set(List::CustomParameters_Update, c.customUpdate);
        helper.seenOptions.reset();
        if (c.refused.empty()) {
            EXPECT_NO_THROW(helper.GetParameters(Row(), options, c.operation));
            EXPECT_TRUE(helper.seenOptions.has_value());
            continue;
        }
        try {
            helper.GetParameters(Row(), options, c.operation);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidOperationError& error) {
            // Only the argument varies between rows, so the rest of the message is fixed here. It
            // names the argument after the operators were removed, not as the user entered it.
            EXPECT_EQ(error.what(), "Refusing to build a Tool command line for package Contoso.App: the custom "
                                    "argument \"" +
                                        c.refused + "\" contains characters a shell would reinterpret.");
        }
        EXPECT_FALSE(helper.seenOptions.has_value()) << "the manager was asked for arguments";
    }
}

// The arguments are logged before the empty ones are dropped. Joined by single blanks, "install",
// "", "--id", "Contoso.App", "" give two blanks after "install" and one at the end, while the
// returned list keeps only the three filled items.
TEST_F(BasePkgOperationHelperTest, DropsEmptyArgumentsAfterLoggingThemAndAsksWithTheFlagOff) {
    helper.arguments = {"install", "", "--id", "Contoso.App", ""};
    EXPECT_EQ(helper.GetParameters(Row(), InstallOptions(), OperationType::Install),
              (Strings{"install", "--id", "Contoso.App"}));
    EXPECT_EQ(helper.seenFlag, false);
    EXPECT_EQ(Logs(LevelInfo), (Strings{"Loaded operation parameters for package id=Contoso.App on manager Tool and "
                                        "operation Install: install  --id Contoso.App "}));
}

// An update forgets a version saved in a file but keeps one chosen for it; a pinned row's update
// gets the offered version. The checks see those options too: a dropped bad version is no refusal.
TEST_F(BasePkgOperationHelperTest, AnUpdateDropsASavedVersionAndAppliesThePin) {
    // The last two fields are what the manager must receive, the ones before them what goes in.
    // The rows are filled by position, so a new field changes the meaning of the values after it.
    struct Case {
        const char* what;
        OperationType operation;
        std::string version;
        bool explicitVersion, pinned, exactManager;
        std::string seenVersion;
        bool seenExplicit;
    };
    // The pinned update goes in with a saved "1.3.0" and comes out with "1.5.0", the offered
    // version of Row, marked as explicit. With a manager that cannot update to an exact version
    // the pin changes nothing, and neither does it on an install.
    const Case cases[] = {
        {"a saved version on an update", OperationType::Update, "1.3.0", false, false, true, "", false},
        {"a saved invalid version on an update", OperationType::Update, "1.3 beta", false, false, true, "", false},
        {"a version chosen for the update", OperationType::Update, "1.4.0", true, false, true, "1.4.0", true},
        {"a saved version on an install", OperationType::Install, "1.3.0", false, false, true, "1.3.0", false},
        {"a pinned row's update", OperationType::Update, "1.3.0", false, true, true, "1.5.0", true},
        {"a pinned row of a manager that cannot update exactly", OperationType::Update, "", false, true, false, "",
         false},
        {"a pinned row's install", OperationType::Install, "", false, true, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->SetCanUpdateToExactVersion(c.exactManager);
        OverridenInstallationOptions overrides;
        overrides.PinUpdate = c.pinned;
        // The pin is handed over at construction here; for the helper it is part of the row, not
        // of the options, which is why the options below say nothing about it.
        const auto row = Row("Contoso.App", overrides);
        InstallOptions options;
        options.Set(Text::Version, c.version);
        options.VersionIsExplicit = c.explicitVersion;
        options.Set(Flag::SkipMajorUpdates, true);

        // Called without a guard on purpose of the "1.3 beta" row: if the version were checked
        // before it was dropped, the refusal would escape as an exception and fail the test.
        helper.GetParameters(row, options, c.operation);
        // Stops the test before the lines below would read an empty optional.
        ASSERT_TRUE(helper.seenOptions.has_value());
        EXPECT_EQ(helper.seenOptions->Version(), c.seenVersion);
        EXPECT_EQ(helper.seenOptions->VersionIsExplicit, c.seenExplicit);
    }
}

// Two things count as a canceled prompt, both only with code 999: no output at all from an
// elevated run, or a last output line that is exactly the refusal text, elevated or not. A
// trailing blank, a later line or another code leaves the verdict to the manager.
TEST_F(BasePkgOperationHelperTest, ARefusedElevationPromptIsCanceledOtherwiseTheManagerDecides) {
    const std::string refusal = "Error: The operation was canceled by the user.";
    struct Case {
        const char* what;
        std::int32_t code;
        Strings output;
        bool elevated;
        bool canceled;
    };
    // The platform row exists because a POSIX parent sees only the low eight bits of an exit
    // status, which turns 999 into 231. Both the full and the reported code have to be recognized.
    const Case cases[] = {
        {"silent refusal through the elevation tool", 999, {}, true, true},
        {"the same code from the tool itself", 999, {}, false, false},
        {"the refusal line", 999, {"Elevating...", refusal}, false, true},
        {"the refusal line through the elevation tool", 999, {refusal}, true, true},
        {"a last line of another text", 999, {refusal, "Done."}, true, false},
        {"the refusal line with a trailing blank", 999, {refusal + " "}, true, false},
        {"999 as this platform reports it", Lumapak::Platform::ReportedExitCode(999), {}, true, true},
        {"the refusal line with another code", 1, {refusal}, true, false},
        {"success", 0, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither the recorder's default nor the canceled verdict, so finding it in the result
        // proves that the manager's answer was passed through.
        helper.verdict = OperationVeredict::RestartRequired;
        helper.resultCalls = 0;
        const auto verdict =
            helper.GetResult(Row(), OperationType::Install, c.output, c.code, InstallOptions(), c.elevated);
        EXPECT_EQ(verdict, c.canceled ? OperationVeredict::Canceled : OperationVeredict::RestartRequired);
        EXPECT_EQ(helper.resultCalls, c.canceled ? 0 : 1);
    }
    // The log covers the whole loop: four rows are canceled and log one warning apiece, the other
    // five log none. A new canceled row raises this count.
    EXPECT_EQ(Logs(LevelWarn), Strings(4, "Elevator [or GSudo] UAC prompt was canceled, not showing error message..."));
}

// Needs no manager or log, so it stands outside the fixture. Each list holds a different letter,
// which shows at once when the wrong list is read; None falls back to "i", the install list.
TEST(CustomArgumentsForTest, EveryTypeButUpdateAndRemovalReadsTheInstallList) {
    InstallOptions options;
    options.Set(List::CustomParameters_Install, {"i"});
    options.Set(List::CustomParameters_Update, {"u"});
    options.Set(List::CustomParameters_Uninstall, {"r"});
    EXPECT_EQ(BasePkgOperationHelper::CustomArgumentsFor(options, OperationType::Install), Strings{"i"});
    EXPECT_EQ(BasePkgOperationHelper::CustomArgumentsFor(options, OperationType::Update), Strings{"u"});
    EXPECT_EQ(BasePkgOperationHelper::CustomArgumentsFor(options, OperationType::Uninstall), Strings{"r"});
    EXPECT_EQ(BasePkgOperationHelper::CustomArgumentsFor(options, OperationType::None), Strings{"i"});
}

} // namespace
