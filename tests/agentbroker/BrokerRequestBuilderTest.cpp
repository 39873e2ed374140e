// A package operation as the request the broker receives.

#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"
#include "../engine/model/support/FakeManager.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "SecureSettingsGrants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ModelTest;
using Lumapak::Core::Security::SecureSettings;
using Lumapak::PackageEngine::AgentBroker::BrokerRequestBuilder;
using Lumapak::PackageEngine::AgentBroker::BrokerRequestValidationException;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
namespace Api = Vestrel::Ilvane::Policy::Api;
using Text = InstallOptions::Text;
using Flag = InstallOptions::Flag;

// The defaults describe a row that builds without complaint, so a test names just the fields it
// changes. Those designated initializers must follow the order in which the fields are declared
// here.
struct Row {
    std::string managerName = "Winget";
    std::string id = "contoso";
    std::string version = "1.0";
    std::string newVersion = "1.1";
    bool offersUpdate = true;
    OverridenInstallationOptions overrides = {};
};

// Managers live as long as the test: a source refers to its manager.
std::shared_ptr<Package> MakeRow(const Row& row) {
    static std::vector<std::shared_ptr<FakeManager>> managers;
    // The shared pointer is copied out of the vector, so it stays valid when a later call makes
    // the vector grow and move its elements.
    const auto manager = managers.emplace_back(std::make_shared<FakeManager>(row.managerName, row.managerName));
    const auto source = std::make_shared<FakeSource>(*manager, "main", "https://feed.example/v3");
    auto package =
        std::make_shared<Package>("Contoso App", row.id, row.version, row.newVersion, source, manager, row.overrides);
    package->SetOffersUpdate(row.offersUpdate);
    return package;
}

// Runs the builder with a fixed request id, so results can be compared exactly. Without set the
// options keep their defaults, and without location no custom install location is passed.
Api::PackageRequest Build(const Row& row, OperationType operation, const std::function<void(InstallOptions&)>& set = {},
                          const std::optional<std::string>& location = std::nullopt) {
    InstallOptions options;
    // Calling an empty std::function throws std::bad_function_call, so the default has to be
    // skipped.
    if (set) {
        set(options);
    }
    // The package made by MakeRow is a temporary, which lives until the end of this full
    // expression and thus for the whole Build call.
    return BrokerRequestBuilder::Build(*MakeRow(row), options, operation, location, [] { return "request-7"; });
}

class BrokerRequestBuilderTest : public ::testing::Test {
protected:
    // Custom arguments and commands are sent only with these grants, so every test of this fixture
    // starts with both. The language is set to English because the failure test compares whole
    // sentences.
    void SetUp() override {
        grants_.Grant(SecureSettings::K::AllowCLIArguments);
        grants_.Grant(SecureSettings::K::AllowPrePostOpCommand);
        Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    }

private:
    VkzTest::SecureSettingsGrants grants_;
};

} // namespace

// One install with most options filled in checks each member of the request once. Rules that
// depend on the operation or the manager are left to the table in the next test.
TEST_F(BrokerRequestBuilderTest, AnInstallCarriesEveryMemberFromTheOptions) {
    // Holds the time still, so the creation time can be checked for equality and not just for
    // being close.
    Lumapak::Core::Runtime::ManualClock clock;
    const Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    const auto request = Build(
        {}, OperationType::Install,
        [](InstallOptions& o) {
            o.Set(Text::Architecture, "ARM64");
            o.Set(Text::InstallationScope, "User");
            o.Set(Flag::InteractiveInstallation, true);
            o.Set(Flag::SkipHashCheck, true);
            o.Set(Text::PreInstallCommand, "echo pre");
            // A blank command counts as no command and must arrive as nullopt, while the
            // pre-install command beside it is sent.
            o.Set(Text::PostInstallCommand, "  ");
            // Blank and empty entries are dropped one by one, so three arguments become the single
            // "--silent".
            o.Set(InstallOptions::List::CustomParameters_Install, {"--silent", " ", ""});
            o.Set(InstallOptions::List::KillBeforeOperation, {"contoso.exe"});
        },
        "C:\\Apps\\Contoso");
    EXPECT_EQ(request.RequestId, "request-7");
    // The request keeps its time in ticks, so the clock's value is brought to the same resolution
    // before comparing. The zero offset checked next makes it a UTC time.
    EXPECT_EQ(request.CreatedAt.Instant(), std::chrono::time_point_cast<Lumapak::Core::Text::Ticks>(clock.UtcNow()));
    EXPECT_EQ(request.CreatedAt.Offset(), std::chrono::minutes(0));
    EXPECT_EQ(request.Operation, Api::Operation::Install);
    EXPECT_EQ(request.Manager, Api::ManagerName::Winget);
    EXPECT_EQ(request.Source.Name, "main");
    EXPECT_EQ(request.Source.Url, "https://feed.example/v3");
    EXPECT_EQ(request.Package.Id, "contoso");
    // No version was chosen in the options, so the row's own 1.0 is sent.
    EXPECT_EQ(request.Package.Version, "1.0");
    EXPECT_EQ(request.Package.Architecture, Api::Architecture::Arm64);
    EXPECT_EQ(request.Package.Channel, std::nullopt);
    EXPECT_EQ(request.Options.Scope, Api::Scope::User);
    EXPECT_TRUE(request.Options.Interactive);
    EXPECT_TRUE(request.Options.SkipHashCheck);
    EXPECT_FALSE(request.Options.PreRelease);
    EXPECT_EQ(request.Options.CustomInstallLocation, "C:\\Apps\\Contoso");
    EXPECT_EQ(request.Options.CustomParameters, Api::TextList{"--silent"});
    EXPECT_EQ(request.Options.PreOperationCommand, "echo pre");
    EXPECT_EQ(request.Options.PostOperationCommand, std::nullopt);
    EXPECT_EQ(request.Options.KillBeforeOperation, Api::TextList{"contoso.exe"});
    EXPECT_FALSE(request.Options.UninstallPrevious);
    EXPECT_FALSE(request.Options.NoUpgrade);
    EXPECT_FALSE(request.IncludeCommandPreview);
    EXPECT_TRUE(request.CaptureOutput);
    EXPECT_EQ(request.Client.EffectiveUser, "");
}

// The version, architecture, scope and switches do not simply mirror the options. Each row sets
// values that a rule must replace or leave out, and its name states that rule.
TEST_F(BrokerRequestBuilderTest, VersionArchitectureScopeAndSwitchesFollowOperationAndManager) {
    struct Case {
        const char* what;
        Row row;
        OperationType operation;
        std::function<void(InstallOptions&)> set;
        std::optional<std::string> version;
        std::optional<Api::Architecture> architecture;
        std::optional<Api::Scope> scope;
        bool skipHashCheck, preRelease, uninstallPrevious;
    };
    // Sets more than some operations may send. The version 2.0 is a decoy: the uninstall must send
    // no version, and the update must send the offered 1.1.
    const auto everything = [](InstallOptions& o) {
        o.Set(Text::Version, "2.0");
        o.Set(Text::Architecture, "x64");
        o.Set(Flag::SkipHashCheck, true);
        o.Set(Flag::PreRelease, true);
        o.Set(Flag::UninstallPreviousVersionsOnUpdate, true);
    };
    // A nullopt version has several causes: the operation sends none, the update offers none or
    // says Unknown, "-1" looks like an option, "1.0 beta" breaks the manager's rules, or the
    // manager has no rules to check against. The row's plain 1.0 in other rows shows that the
    // version does get through otherwise.
    const std::vector<Case> cases{
        {"an uninstall sends none of them",
         {},
         OperationType::Uninstall,
         everything,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"an update sends the offered version, never the option's",
         {},
         OperationType::Update,
         everything,
         "1.1",
         Api::Architecture::X64,
         std::nullopt,
         true,
         true,
         true},
        {"the chosen version wins over pre-release",
         {},
         OperationType::Install,
         [](InstallOptions& o) {
             // The chosen 1.2.3 replaces the row's 1.0, and the pre-release switch is still sent
             // with it. In the next row the switch stands alone, and then not even the row's 1.0
             // goes out, which leaves the choice of version open.
             o.Set(Text::Version, "1.2.3");
             o.Set(Flag::PreRelease, true);
         },
         "1.2.3",
         std::nullopt,
         std::nullopt,
         false,
         true,
         false},
        {"a pre-release install without a version asks for none",
         {},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Flag::PreRelease, true); },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         true,
         false},
        {"an offered Unknown in any case is no version",
         {.newVersion = "uNKNOWN"},
         OperationType::Update,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"an update of a row that offers none",
         {.offersUpdate = false},
         OperationType::Update,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"a version read as an option is not sent",
         {.version = "-1"},
         OperationType::Install,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"a version the manager's rules refuse is not sent",
         {.version = "1.0 beta"},
         OperationType::Install,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"a manager without version rules gets none",
         {.managerName = "Homebrew"},
         OperationType::Install,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"a Scoop install carries its architecture",
         {.managerName = "Scoop"},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Text::Architecture, "x86"); },
         std::nullopt,
         Api::Architecture::X86,
         std::nullopt,
         false,
         false,
         false},
        {"a Scoop update carries none",
         {.managerName = "Scoop"},
         OperationType::Update,
         [](InstallOptions& o) { o.Set(Text::Architecture, "x86"); },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"dropped architecture and scope",
         {.overrides =
              [] {
                  // The lambda is called on the spot, which lets two fields be set inside the
                  // initializer of the row.
                  OverridenInstallationOptions o;
                  // This one flag suppresses two values that are both present, the architecture
                  // x64 from the options and the scope "user" from the override. The version 1.0
                  // is still sent.
                  o.WG_DropArchAndScope = true;
                  o.Scope = "user";
                  return o;
              }()},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Text::Architecture, "x64"); },
         "1.0",
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"pip asks for no machine scope",
         {.managerName = "Pip"},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Text::InstallationScope, "machine"); },
         "1.0",
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        {"pip asks for the user scope",
         {.managerName = "Pip"},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Text::InstallationScope, "user"); },
         "1.0",
         std::nullopt,
         Api::Scope::User,
         false,
         false,
         false},
        {"the row's scope override wins over the option",
         {.overrides = OverridenInstallationOptions(std::string("user"))},
         OperationType::Install,
         [](InstallOptions& o) { o.Set(Text::InstallationScope, "machine"); },
         "1.0",
         std::nullopt,
         Api::Scope::User,
         false,
         false,
         false},
    };
    // All six members are checked for every row, so a rule that changes one of them by accident
    // shows up even in rows about another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = Build(c.row, c.operation, c.set);
        EXPECT_EQ(request.Package.Version, c.version);
        EXPECT_EQ(request.Package.Architecture, c.architecture);
        EXPECT_EQ(request.Options.Scope, c.scope);
        EXPECT_EQ(request.Options.SkipHashCheck, c.skipHashCheck);
        EXPECT_EQ(request.Options.PreRelease, c.preRelease);
        EXPECT_EQ(request.Options.UninstallPrevious, c.uninstallPrevious);
    }
}

// The three rows share the same source and URL, so a missing URL can only come from the manager.
TEST_F(BrokerRequestBuilderTest, OnlyManagersThatTakeCustomArgumentsGetTheSourceUrl) {
    EXPECT_EQ(Build({.managerName = "Scoop"}, OperationType::Install).Source.Url, "https://feed.example/v3");
    EXPECT_EQ(Build({.managerName = "Pip"}, OperationType::Install).Source.Url, std::nullopt);
    EXPECT_EQ(Build({.managerName = ".NET Tool"}, OperationType::Install).Source.Url, std::nullopt);
}

TEST_F(BrokerRequestBuilderTest, GrantedArgumentsAndCommandsOfTheOperationAreSent) {
    // The update lists and commands are filled here, where the install test filled the install
    // ones. The builder must pick the set that belongs to the operation.
    const auto set = [](InstallOptions& o) {
        o.Set(InstallOptions::List::CustomParameters_Update, {"--silent"});
        o.Set(Text::PreUpdateCommand, "echo pre");
    };
    const auto granted = Build({}, OperationType::Update, set);
    EXPECT_EQ(granted.Options.CustomParameters, Api::TextList{"--silent"});
    EXPECT_EQ(granted.Options.PreOperationCommand, "echo pre");
}

// The options hold them, but no administrator granted them to this user.
TEST(BrokerRequestBuilderUngranted, ArgumentsAndCommandsWithoutGrantAreNotSent) {
    // This is a plain TEST without the fixture, so no grant is given. The options are the same as
    // in the test above, which leaves the missing grant as the reason for the difference.
    const auto request = Build({}, OperationType::Update, [](InstallOptions& o) {
        o.Set(InstallOptions::List::CustomParameters_Update, {"--silent"});
        o.Set(Text::PreUpdateCommand, "echo pre");
    });
    EXPECT_TRUE(request.Options.CustomParameters.empty());
    EXPECT_EQ(request.Options.PreOperationCommand, std::nullopt);
}

// Each call may break several rules at once, and the exception that comes out shows which check
// runs first.
TEST_F(BrokerRequestBuilderTest, FailuresComeInTheirOrderAndNoRequestIsBuiltAfterThem) {
    // Set by the id factory, so it reveals whether the builder got as far as making a request id.
    bool idTaken = false;
    const auto build = [&idTaken](const Row& row, OperationType operation, const std::string& id) {
        InstallOptions options;
        options.Set(Text::Version, "^1.0");
        // The row arrives as a const reference, so the id is put into a copy.
        auto named = row;
        named.id = id;
        return BrokerRequestBuilder::Build(*MakeRow(named), options, operation, std::nullopt, [&idTaken] {
            idTaken = true;
            return std::string("x");
        });
    };
    try {
        // The id "-rf" is invalid as well, yet the unsupported manager is reported, so the manager
        // is checked before the package is validated.
        build({.managerName = "PowerShell 7"}, OperationType::Install, "-rf");
        // Reached only if no exception was thrown. An exception of another type is not caught
        // below and fails the test by itself.
        ADD_FAILURE() << "built";
    } catch (const Lumapak::Core::ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unsupported manager for the broker: PowerShell 7");
    }
    try {
        // Npm is supported, so validation runs and gathers both problems, the id first and then
        // the version range "^1.0", instead of stopping at the first.
        build({.managerName = "Npm"}, OperationType::Install, "-rf");
        ADD_FAILURE() << "built";
    } catch (const BrokerRequestValidationException& error) {
        const std::vector<std::string> issues{
            "The package identifier \"-rf\" would be read as a command-line option or split into several arguments.",
            "Version ranges such as \"^1.0\" cannot be sent to the Vestrel Agent for Npm packages. Select a specific "
            "version instead."};
        EXPECT_EQ(error.Issues(), issues);
        // The message joins the issues with CRLF, so a caller that shows just the text still gets
        // all of them.
        EXPECT_EQ(error.what(), issues[0] + "\r\n" + issues[1]);
    }
    // Neither of the two builds above may have asked for an id.
    EXPECT_FALSE(idTaken);
    try {
        // The manager and the id are fine here, so the unknown operation is what ends the build.
        // It is reported as an ArgumentError and not as a validation issue, since the user has no
        // option to adjust.
        build({}, OperationType::None, "contoso");
        ADD_FAILURE() << "built";
    } catch (const Lumapak::Core::ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unsupported operation type: None");
    }
}

// Three conditions must hold together: the manager is Windows PowerShell, the operation is an
// install, and the row asks for allow-clobber.
TEST(BrokerRequestBuilderRetry, OnlyWindowsPowerShellInstallsAskingForAllowClobberAreUnsupportedRetries) {
    OverridenInstallationOptions clobber;
    clobber.PS_AllowClobber = true;
    struct Case {
        const char* manager;
        OperationType operation;
        bool allowClobber;
        bool unsupported;
    };
    // After the two positive rows, the next ones break one condition each. The lower-case
    // "powershell" shows that case is ignored, and "PowerShell7" that the whole name must match
    // and not just its beginning.
    const Case cases[] = {
        {"PowerShell", OperationType::Install, true, true},   {"powershell", OperationType::Install, true, true},
        {"PowerShell", OperationType::Update, true, false},   {"PowerShell", OperationType::Install, false, false},
        {"PowerShell7", OperationType::Install, true, false}, {"Winget", OperationType::Install, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manager) + (c.allowClobber ? " allow-clobber" : ""));
        // The flag travels in the row's overrides and not in the install options, which is why the
        // check needs only the package and the operation.
        const auto row =
            MakeRow({.managerName = c.manager, .overrides = c.allowClobber ? clobber : OverridenInstallationOptions{}});
        EXPECT_EQ(BrokerRequestBuilder::IsUnsupportedAllowClobberRetry(*row, c.operation), c.unsupported);
    }
}
