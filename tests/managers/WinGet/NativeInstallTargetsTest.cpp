// The WinGet operations over the COM package cache, as the program wires them: the installer's
// elevation requirement, the local identifier a listing remembered and the reinstall check, all
// answered by the in-memory Windows Package Manager.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationRecords.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "NativeWinGetSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace WinGetTest;
using Lumapak::PackageEngine::Enums::OperationStatus;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::WinGet::PendingInstallerTrust;
using Lumapak::PackageEngine::WinGet::WinGetOperationFollowUps;
using Lumapak::PackageEngine::WinGet::WinGetPkgOperationHelper;
using Strings = std::vector<std::string>;

// One catalog package whose newest version has `installer`, installed as an uninstall entry of
// its own (correlated by product code) whose installer is `installedInstaller`.
std::string Fixture(const std::string& installer, const std::string& installedInstaller = "{}") {
    // Both entries carry the product code {TOOL}, which is what ties the installed 1.0 to the
    // catalog's 2.0. The raw string leaves backslashes alone, so the doubled ones are JSON escapes
    // and the parsed id is ARP\Machine\X64\Vendor Tool. Each argument must be a whole JSON object;
    // "{}" is an installer that states neither scope nor elevation.
    return R"json({
  "catalogs": [{"name": "winget", "packages": [
    {"id": "Vendor.Tool", "name": "Vendor Tool", "versions": [
      {"version": "2.0", "productCodes": ["{TOOL}"], "installers": [)json" +
           installer + R"json(]}]}]}],
  "installed": [{"id": "ARP\\Machine\\X64\\Vendor Tool", "name": "Vendor Tool", "version": "1.0",
                 "productCodes": ["{TOOL}"], "installers": [)json" +
           installedInstaller + R"json(]}]
})json";
}

// The program's hooks, but with the follow-ups recorded instead of reaching the network.
class NativeInstallTargetsTest : public NativeFixture {
protected:
    NativeInstallTargetsTest() {
        WinGetPkgOperationHelper::Hooks hooks;
        // Answers without looking anything up, so no follow-up can find a further upgrade.
        hooks.UpgradeRecheck = [](const Interfaces::PackagePtr&) {
            return WinGetOperationFollowUps::RecheckAnswer::NoUpgrade;
        };
        hooks.InstallerHostRecorder = [](const Interfaces::PackagePtr&, const PendingInstallerTrust&) {};
        // Installed from the constructor, so the hooks are in place before a test body starts its
        // fixture or runs an operation.
        hooks_.emplace(std::move(hooks));
    }

    // Built by hand instead of read from a listing, so a test can use an id the catalog lacks. The
    // display name stays "Vendor Tool" whatever id is passed, which shows in the refusal texts
    // below.
    std::shared_ptr<Package> ToolRow(const std::string& id = "Vendor.Tool") const {
        auto row =
            std::make_shared<Package>("Vendor Tool", id, "1.0", "2.0", manager_->Properties().DefaultSource, manager_);
        row->SetOffersUpdate(true);
        return row;
    }
    // The row the COM back end's installed listing gives for Vendor.Tool (its catalog package and
    // local identifier remembered).
    std::shared_ptr<Package> ListedTool() const {
        // Needs a started fixture, because it asks the live helper. It yields null when the
        // listing has no such row or the row is not a Package, so callers assert on the result
        // before using it.
        const auto installed = helper_->GetInstalledPackages_UnSafe();
        const auto listed = std::find_if(installed.begin(), installed.end(),
                                         [](const Interfaces::PackagePtr& row) { return row->Id() == "Vendor.Tool"; });
        return listed == installed.end() ? nullptr : std::dynamic_pointer_cast<Package>(*listed);
    }
    // Goes through the manager's own operation helper, so building the command line also applies
    // the elevation decision. That decision shows up as a changed override on the row or as a
    // thrown refusal.
    Strings Parameters(const Interfaces::PackagePtr& row, const InstallOptions& options, OperationType operation) {
        return manager_->OperationHelper()->GetParameters(row, options, operation);
    }

    // Optional because ScopedHooks takes a finished Hooks object, which the constructor body has
    // to fill in first.
    std::optional<WinGetPkgOperationHelper::ScopedHooks> hooks_;
};

// Installer belongs to the catalog's 2.0, InstalledInstaller to the installed 1.0. OptionAdmin is
// the user's own request for administrator rights, while Elevated says whether the process itself
// already has them. Expected is the row's override afterwards, with nullopt meaning that nothing
// was decided.
struct ElevationCase {
    const char* Name;
    std::string Installer;
    std::string InstalledInstaller;
    OperationType Operation;
    bool OptionAdmin;
    bool Elevated;
    std::optional<bool> Expected;
    // The refusal's message, or "".
    std::string Refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ElevationCase& c, std::ostream* out) { *out << c.Name; }

// ApplyInstallerElevationRequirements over the installer the COM cache picks for the operation.
class NativeInstallerElevationTest : public NativeInstallTargetsTest,
                                     public testing::WithParamInterface<ElevationCase> {};

TEST_P(NativeInstallerElevationTest, TheApisInstallerDecidesTheRights) {
    const auto& c = GetParam();
    Start(Fixture(c.Installer, c.InstalledInstaller));
    const auto row = ListedTool();
    ASSERT_NE(row, nullptr);
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, c.OptionAdmin);
    // Set after the listing and its assertion, so an early return from ASSERT_NE leaves no faked
    // token behind for later tests.
    if (c.Elevated) {
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = true;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    // Both ways out are checked. A call that returns must belong to a case with an empty Refusal,
    // so a refusal that fails to happen is caught here as well as one with the wrong text.
    try {
        (void)Parameters(row, options, c.Operation);
        EXPECT_EQ(c.Refusal, "");
    } catch (const Lumapak::PackageEngine::Operations::OperationPreconditionException& error) {
        EXPECT_EQ(std::string(error.what()), c.Refusal);
    }
    // The faked facts are set through a free function and not held by the fixture, so they are put
    // back to defaults here, after a refusal too.
    Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
    EXPECT_EQ(row->Overrides().RunAsAdministrator, c.Expected);
}

// An explicit elevation outranks the scope: user scope with "required" gives true, and machine
// scope with "prohibited" gives false. Without one, machine scope gives true and user scope leaves
// the override unset. The two refusals differ by cause, the option or the process. In the
// uninstall case the catalog's installer says "prohibited" and the installed one "required", so
// the expected true shows which of them was read.
const ElevationCase kElevationCases[] = {
    {"RequiredForcesRights", R"({"scope": "user", "elevation": "required"})", "{}", OperationType::Install, false,
     false, true, ""},
    {"SelfElevatingForcesRights", R"({"scope": "user", "elevation": "elevatesSelf"})", "{}", OperationType::Update,
     false, false, true, ""},
    {"ProhibitedRunsWithout", R"({"scope": "machine", "elevation": "prohibited"})", "{}", OperationType::Install, false,
     false, false, ""},
    {"ProhibitedWithTheOptionOnIsRefused", R"({"elevation": "prohibited"})", "{}", OperationType::Install, true, false,
     std::nullopt,
     "This package cannot be installed from an elevated context. Please check the installation options for this "
     "package and try again"},
    {"ProhibitedWhileElevatedIsRefused", R"({"elevation": "prohibited"})", "{}", OperationType::Update, false, true,
     std::nullopt,
     "This package cannot be installed from an elevated context. Please run Lumapak as a regular user and try again."},
    {"ASystemWideInstallerForcesRights", R"({"scope": "machine"})", "{}", OperationType::Install, false, false, true,
     ""},
    {"AUserInstallerLeavesItOpen", R"({"scope": "user"})", "{}", OperationType::Install, false, false, std::nullopt,
     ""},
    {"AnUninstallAsksTheInstalledVersionsInstaller", R"({"elevation": "prohibited"})", R"({"elevation": "required"})",
     OperationType::Uninstall, false, false, true, ""},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Installers, NativeInstallerElevationTest, testing::ValuesIn(kElevationCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(NativeInstallTargetsTest, AProhibitedInstallerStopsTheOperationBeforeAnyProcess) {
    Start(Fixture(R"({"elevation": "prohibited"})"));
    InstallOptions options;
    // The option conflicts with the prohibited installer, the same pairing as
    // ProhibitedWithTheOptionOnIsRefused, but here the whole operation runs and not just its
    // parameter building.
    options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    const auto operation =
        std::make_shared<Lumapak::PackageEngine::Operations::InstallPackageOperation>(ToolRow(), options);
    // Waits for the operation to end; status and output are read after that.
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    const auto output = operation->GetOutput();
    EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](const auto& line) {
        return line.Text == "This package cannot be installed from an elevated context. Please check the installation "
                            "options for this package and try again";
    })) << "the refusal is not the operation's reason";
    // Version queries are dropped because they do not act on the package. Anything left in the
    // list would mean that a winget command was started in spite of the refusal.
    auto calls = standin_.Calls();
    std::erase_if(calls, [](const Strings& call) { return call == Strings{"--version"}; });
    EXPECT_TRUE(calls.empty());
}

TEST_F(NativeInstallTargetsTest, TheLocalIdentifierAListingRememberedSelectsTheUpdate) {
    Start(Fixture("{}"));
    const auto row = ListedTool();
    ASSERT_NE(row, nullptr);
    // Without this flag the remembered identifier would not be asked for. The row comes from
    // ListedTool because the listing is what remembers it.
    row->Overrides().WG_UseLocalId = true;
    const auto arguments = Parameters(row, {}, OperationType::Update);
    const Strings selector{"update", "--id", "ARP\\Machine\\X64\\Vendor Tool", "--exact"};
    // Guards the iterator arithmetic below: begin() + 4 on a shorter list would be undefined
    // behaviour. Arguments after the selector are left unchecked.
    ASSERT_GE(arguments.size(), selector.size());
    EXPECT_EQ(Strings(arguments.begin(), arguments.begin() + 4), selector);
}

// An empty Version asks for the newest one. Refusal is the full message expected, or nullopt when
// the uninstall may go ahead.
struct ReinstallCase {
    const char* Name;
    std::string Id;
    std::string Version;
    bool TextBackEnd;
    std::optional<std::string> Refusal;
};

void PrintTo(const ReinstallCase& c, std::ostream* out) { *out << c.Name; }

// Runs the check against a catalog that offers Vendor.Tool in version 2.0 alone.
class NativeReinstallCheckTest : public NativeInstallTargetsTest, public testing::WithParamInterface<ReinstallCase> {};

TEST_P(NativeReinstallCheckTest, TheUninstallRunsOnlyWhenTheCatalogStillOffersTheReinstall) {
    const auto& c = GetParam();
    Start(Fixture(R"({"scope": "user", "architecture": "x64"})"));
    // Swapped in after Start, so the same catalog stays loaded and the kind of the active back end
    // is what changes.
    if (c.TextBackEnd) {
        WinGet::SetActiveBackEnd(std::make_shared<ReferenceBackEnd>(BackEndKind::WinGetCli, *manager_, "winget.exe"));
    }
    InstallOptions options;
    options.Set(InstallOptions::Text::Version, c.Version);
    EXPECT_EQ(manager_->OperationHelper()->GetReinstallRefusal(ToolRow(c.Id), options), c.Refusal);
}

// 2.0 and the empty version are both met by the catalog's single version, while 3.0 is not. The
// message names a version when one was asked for, and the package alone otherwise. The last case
// repeats the refused 3.0 request with the command-line back end and expects nullopt, so the back
// end alone makes the difference.
const ReinstallCase kReinstallCases[] = {
    {"AnOfferedVersionRuns", "Vendor.Tool", "2.0", false, std::nullopt},
    {"TheNewestVersionRuns", "Vendor.Tool", "", false, std::nullopt},
    {"AVersionTheCatalogLacksIsRefused", "Vendor.Tool", "3.0", false,
     "Vendor Tool was not uninstalled: version 3.0 of Vendor.Tool could not be found on winget, so it could not have "
     "been installed again afterwards. Reload the package list."},
    {"APackageTheCatalogLacksIsRefused", "Vendor.Gone", "", false,
     "Vendor Tool was not uninstalled: Vendor.Gone could not be found on winget, so it could not have been installed "
     "again afterwards. Reload the package list."},
    {"TheTextBackEndNeverRefuses", "Vendor.Tool", "3.0", true, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Versions, NativeReinstallCheckTest, testing::ValuesIn(kReinstallCases),
                         [](const auto& param) { return std::string(param.param.Name); });

} // namespace
