// The command lines of installs, updates and removals (aliases, versions, pre-releases, the
// refusal of project scope) and the verdict on npm's exit code.

#include "NpmTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Npm/NpmPkgOperationHelper.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

namespace {

using namespace NpmTest;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Npm::NpmPkgOperationHelper;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;

using NpmOperationTest = NpmFixture;

// GetParameters rewrites an id of the form alias:package to npm's alias@npm:package specifier and
// leaves a plain or scoped id as it is. The whole argument vector is compared, so the order counts
// too: verb, specifier, --global, then any extras.
TEST_F(NpmOperationTest, EachOperationNamesItsSpecifierAndActsGlobally) {
    const auto npm = std::make_shared<Npm>();
    const auto helper = npm->OperationHelper();
    // An empty version falls back to the row's own: install takes 1.0.0, update takes the newer
    // 2.0.0. A version written inside an aliased id is dropped, so foo:@scope/bar@1 loses its @1
    // and gets @1.0.0 instead. An uninstall carries no version and, for an alias, names just the
    // installed foo.
    const struct {
        const char* name;
        const char* id;
        OperationType operation;
        const char* version;
        bool preRelease;
        std::vector<std::string> expected;
    } cases[] = {
        {"install at the row's version",
         "left-pad",
         OperationType::Install,
         "",
         false,
         {"install", "left-pad@1.0.0", "--global"}},
        {"install a chosen version",
         "left-pad",
         OperationType::Install,
         "1.3.0",
         false,
         {"install", "left-pad@1.3.0", "--global"}},
        {"install an alias",
         "foo:bar",
         OperationType::Install,
         "2.0",
         false,
         {"install", "foo@npm:bar@2.0", "--global"}},
        {"install a scoped alias",
         "foo:@scope/bar@1",
         OperationType::Install,
         "",
         true,
         {"install", "foo@npm:@scope/bar@1.0.0", "--global", "--include", "dev"}},
        {"update names the new version",
         "left-pad",
         OperationType::Update,
         "",
         false,
         {"install", "left-pad@2.0.0", "--global"}},
        {"update an alias", "foo:bar", OperationType::Update, "", false, {"install", "foo@npm:bar@2.0.0", "--global"}},
        {"uninstall", "@scope/bar", OperationType::Uninstall, "", false, {"uninstall", "@scope/bar", "--global"}},
        {"uninstall an alias", "foo:bar@2", OperationType::Uninstall, "", false, {"uninstall", "foo", "--global"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two versions differ so that the expected specifier shows which one was picked. The
        // machine override fits the global installs handled here; a user override is refused in
        // the next test.
        const auto package = std::make_shared<Package>("Name", c.id, "1.0.0", "2.0.0", npm->Properties().DefaultSource,
                                                       npm, OverridenInstallationOptions(std::string("machine")));
        InstallOptions options;
        options.Set(InstallOptions::Text::Version, c.version);
        // Set even where the version text is empty: the flag alone does not stop the fallback to
        // the row's version.
        options.VersionIsExplicit = true;
        // When on, --include and dev follow --global, as the scoped alias case shows.
        options.Set(InstallOptions::Flag::PreRelease, c.preRelease);
        EXPECT_EQ(helper->GetParameters(package, options, c.operation), c.expected);
    }
}

// User scope can arrive by two routes, the row's override or the options, and both have to be
// refused for install, update and uninstall alike, which makes six combinations.
TEST_F(NpmOperationTest, ProjectScopeAndBadVersionsAreRefusedBeforeACommandLineIsBuilt) {
    const auto npm = std::make_shared<Npm>();
    const auto helper = npm->OperationHelper();
    // Compared as a whole for installs, so a reworded refusal has to be changed here as well.
    const std::string refusal = "VKZ manages global npm packages only. Project dependency changes require a separate "
                                "explicit project workflow.";
    const auto userRow =
        std::make_shared<Package>("Name", "left-pad", "1.0.0", "2.0.0", npm->Properties().DefaultSource, npm,
                                  OverridenInstallationOptions(std::string("user")));
    const auto row =
        std::make_shared<Package>("Name", "left-pad", "1.0.0", "2.0.0", npm->Properties().DefaultSource, npm);
    InstallOptions userScope;
    userScope.Set(InstallOptions::Text::InstallationScope, "user");
    for (const auto operation : {OperationType::Install, OperationType::Update, OperationType::Uninstall}) {
        SCOPED_TRACE(static_cast<int>(operation));
        // The first pair carries the user scope in the row, the second in the options; the other
        // half of each pair names no scope.
        for (const auto& [package, options] : {std::pair{userRow, InstallOptions()}, std::pair{row, userScope}}) {
            // A try block instead of EXPECT_THROW, because the message is checked too. An
            // exception of another type is not caught here and fails the test.
            try {
                (void)helper->GetParameters(package, options, operation);
                ADD_FAILURE() << "not refused";
            } catch (const Lumapak::Core::InvalidOperationError& error) {
                // An update or removal that changes the installation's scope is refused by the base
                // before the manager is asked; an install reaches the manager's refusal.
                if (operation == OperationType::Install) {
                    EXPECT_EQ(std::string(error.what()), refusal);
                }
            }
        }
    }
    // Built directly to call ResolveInstallSpec on its own, outside GetParameters. It is declared
    // after npm and so is destroyed before it.
    NpmPkgOperationHelper direct(*npm);
    try {
        (void)direct.ResolveInstallSpec("left-pad", "1.0 && calc");
        ADD_FAILURE() << "not refused";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        // The message quotes the rejected version unchanged, which tells the user what was
        // refused.
        EXPECT_EQ(std::string(error.what()), "Refusing to build an Npm command line for package version \"1.0 && "
                                             "calc\": it is not a valid package version.");
    }
    // An empty version is not a bad one: the specifier is the bare name without an @, which leaves
    // the choice of version to npm.
    EXPECT_EQ(direct.ResolveInstallSpec("left-pad", ""), "left-pad");
    // This row and these options name no scope, so the operation None is what gets refused. Only
    // std::exception is required, not a particular type or text.
    EXPECT_THROW((void)helper->GetParameters(row, InstallOptions(), OperationType::None), std::exception);
}

// The verdict follows the exit code for all three operations. The output lines passed in merely
// make the runs realistic.
TEST_F(NpmOperationTest, OnlyExitCodeZeroIsASuccess) {
    const auto npm = std::make_shared<Npm>();
    const auto row =
        std::make_shared<Package>("Name", "left-pad", "1.0.0", "2.0.0", npm->Properties().DefaultSource, npm);
    const auto helper = npm->OperationHelper();
    EXPECT_EQ(helper->GetResult(row, OperationType::Install, {"added 1 package"}, 0, {}, false),
              OperationVeredict::Success);
    EXPECT_EQ(helper->GetResult(row, OperationType::Update, {"npm error code E404"}, 1, {}, false),
              OperationVeredict::Failure);
    // No output at all and a code other than 1 still make a failure.
    EXPECT_EQ(helper->GetResult(row, OperationType::Uninstall, {}, 254, {}, false), OperationVeredict::Failure);
}

} // namespace
