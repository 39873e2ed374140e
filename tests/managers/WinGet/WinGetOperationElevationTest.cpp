// Whether a WinGet operation runs with administrator rights, without them, or not at all: the COM
// API's installer facts, and the command aliases of portable packages (real links in a temporary
// tree).

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "WinGetOperationSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace WinGetTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::OperationStatus;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::Platform::KnownFolder;
using Facts = IWinGetInstallTargets::InstallerFacts;
using Entry = PortableArpEntry;
namespace fs = std::filesystem;

// One combination of installer facts, user option and process rights, with the decision expected
// in the package's overrides.
struct InstallerCase {
    const char* Name;
    // Without a value, there are no facts about the installer to decide from.
    std::optional<Facts> Installer;
    bool OptionAdmin;
    bool Elevated;
    // Without a value, the override must stay undecided, which is not the same as false, a
    // decision to run without rights.
    std::optional<bool> Expected;
    // The refusal's message, or "".
    std::string Refusal;
};

void PrintTo(const InstallerCase& c, std::ostream* out) { *out << c.Name; }

class WinGetInstallerElevationTest : public WinGetOperationFixture,
                                     public testing::WithParamInterface<InstallerCase> {};

// Calls GetParameters for its effect on the overrides and for its refusals; the argument list
// itself is thrown away.
TEST_P(WinGetInstallerElevationTest, TheInstallersRequirementDecidesTheRights) {
    const auto& c = GetParam();
    Start();
    targets_->Facts = c.Installer;
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0");
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, c.OptionAdmin);
    // Makes the process appear to have administrator rights, so these cases do not depend on the
    // account that runs the tests.
    if (c.Elevated) {
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = true;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    try {
        (void)Helper()->GetParameters(row, options, OperationType::Install);
        // A case that expects a refusal fails here if none came, because its message is not empty.
        EXPECT_EQ(c.Refusal, "");
    } catch (const Lumapak::PackageEngine::Operations::OperationPreconditionException& error) {
        EXPECT_EQ(std::string(error.what()), c.Refusal);
    }
    // Put back before the final check so that the fake rights do not carry over into later tests.
    Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
    EXPECT_EQ(row->Overrides().RunAsAdministrator, c.Expected);
}

// The row names explain the first number: 1 is required, 2 prohibited, 3 self-elevating. The
// second value marks a system-wide installer. Prohibited outweighs system-wide, so Facts{2, true}
// gives false, while Facts{0, true} gives true. In AUserInstallerLeavesItOpen the option is on,
// yet the override stays empty.
const InstallerCase kInstallerCases[] = {
    {"RequiredForcesRightsEvenWithTheOptionOff", Facts{1, false}, false, false, true, ""},
    {"SelfElevatingForcesRights", Facts{3, false}, false, false, true, ""},
    {"ProhibitedRunsWithout", Facts{2, true}, false, false, false, ""},
    {"ProhibitedWithTheOptionOnIsRefused", Facts{2, false}, true, false, std::nullopt,
     "This package cannot be installed from an elevated context. Please check the installation options for this "
     "package and try again"},
    {"ProhibitedWhileElevatedIsRefused", Facts{2, false}, false, true, std::nullopt,
     "This package cannot be installed from an elevated context. Please run Lumapak as a regular user and try again."},
    {"ASystemWideInstallerForcesRights", Facts{0, true}, false, false, true, ""},
    {"AUserInstallerLeavesItOpen", Facts{0, false}, true, false, std::nullopt, ""},
    {"WithoutTheComApiNothingIsDecided", std::nullopt, false, false, std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(Requirements, WinGetInstallerElevationTest, testing::ValuesIn(kInstallerCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// First a refusal has to stop the whole operation, then a failing lookup of the facts has to be
// survived.
TEST_F(WinGetOperationFixture, ARefusedInstallStartsNoProcessAndAComFailureChangesNothing) {
    Start();
    targets_->Facts = Facts{2, false};
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    EXPECT_EQ(Run<Lumapak::PackageEngine::Operations::InstallPackageOperation>(
                  MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0"), options),
              OperationStatus::Failed);
    EXPECT_TRUE(OperationCalls().empty());

    // The prohibited facts and the administrator option are still set, so a lookup that worked
    // would refuse again. That nothing is thrown shows that the failure is swallowed.
    targets_->FactsFail = true;
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0");
    // Counted first because earlier steps may have logged errors too; the checks then look at the
    // new entries alone.
    const auto before = VkzTest::LogTexts(4).size();
    (void)Helper()->GetParameters(row, options, OperationType::Install);
    EXPECT_EQ(row->Overrides().RunAsAdministrator, std::nullopt);
    const auto errors = VkzTest::LogTexts(4);
    // Expects exactly two new entries, a heading and the error's text, and guards the indexing
    // below.
    ASSERT_EQ(errors.size(), before + 2);
    EXPECT_EQ(errors[before], "Recovered from fatal WinGet exception:");
    EXPECT_NE(errors[before + 1].find("The RPC server is unavailable."), std::string::npos);
}

// A portable package's install folder and the user's WinGet links folder, with one alias in it.
class PortableTree {
public:
    // Points the known folders into the temporary tree, so that the links folders are looked up
    // there and not in the real profile.
    PortableTree() {
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::LocalApplicationData, root_ / "local");
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::ProgramFiles, root_ / "programs");
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::ProgramFilesX86, root_ / "programs (x86)");
        fs::create_directories(Install());
        fs::create_directories(UserLinks());
        VkzTest::WriteFile(Install() / "tool.exe", "");
    }
    // The overrides are cleared in the destructor's body, which runs before the member root_ is
    // destroyed, so they do not outlast the tree.
    ~PortableTree() {
        for (const auto folder :
             {KnownFolder::LocalApplicationData, KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86}) {
            Lumapak::Platform::SetKnownFolderOverride(folder, std::nullopt);
        }
    }
    fs::path Install() const { return root_ / "packages" / "Vendor.Tool_Source"; }
    fs::path UserLinks() const { return root_ / "local" / "Microsoft" / "WinGet" / "Links"; }
    // The false stands for a user installation, which belongs with the links folder under the
    // local application data.
    Entry UserEntry() const { return {Install().string(), false}; }
    const fs::path& Root() const { return root_.Path(); }

private:
    VkzTest::TempDir root_;
};

// The conditions that decide whether a portable package needs administrator rights to recreate its
// command alias.
struct PortableCase {
    const char* Name;
    OperationType Operation;
    // Chooses the alias's target: tool.exe in the install folder, or a path outside it.
    bool LinkIntoPackage;
    bool CanElevate;
    bool ProbeWorks;
    bool Brokered;
    // The decision already in the overrides before the check, as an earlier retry would leave it.
    std::optional<bool> Before;
    std::optional<bool> Expected;
};

void PrintTo(const PortableCase& c, std::ostream* out) { *out << c.Name; }

class WinGetPortableElevationTest : public WinGetOperationFixture, public testing::WithParamInterface<PortableCase> {};

// The entry, the ability to elevate and the probe are supplied by hooks. The search for the links
// folder is not replaced, so it reads the real link in the temporary tree.
TEST_P(WinGetPortableElevationTest, AliasesThisProcessCannotRecreateForceRights) {
    VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
    const auto& c = GetParam();
    PortableTree tree;
    // The file elsewhere.exe is not created, so that link dangles. Only where it points matters.
    fs::create_symlink(c.LinkIntoPackage ? tree.Install() / "tool.exe" : tree.Root() / "elsewhere.exe",
                       tree.UserLinks() / "tool.exe");
    // Records the folders the probe is asked about, so the test can also tell when no probe was
    // made.
    std::vector<fs::path> probed;
    hooks_.PortableEntry = [&tree](const Interfaces::IPackage&) { return std::optional(tree.UserEntry()); };
    hooks_.CanElevate = [&c] { return c.CanElevate; };
    hooks_.SymlinkProbe = [&](const fs::path& links) {
        probed.push_back(links);
        return c.ProbeWorks;
    };
    InstallHooks();
    Settings::Set(Settings::K::UseAgentBroker, c.Brokered);
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    row->Overrides().RunAsAdministrator = c.Before;
    (void)Helper()->GetParameters(row, {}, c.Operation);
    EXPECT_EQ(row->Overrides().RunAsAdministrator, c.Expected);
    // The probe may run only if each of these conditions holds. A decision made earlier, the
    // broker or an account that cannot elevate has to end the check before it.
    const bool probes =
        c.Operation != OperationType::Uninstall && !c.Before && !c.Brokered && c.CanElevate && c.LinkIntoPackage;
    EXPECT_EQ(probed, probes ? std::vector<fs::path>{tree.UserLinks()} : std::vector<fs::path>{});
}

// The first row has an alias into the package, an account that can elevate and a failing probe,
// which forces rights. Each later row changes one of these conditions, so a failure points at a
// single rule.
const PortableCase kPortableCases[] = {
    {"AFailingProbeForcesRights", OperationType::Update, true, true, false, false, std::nullopt, true},
    {"AWorkingProbeLeavesItOpen", OperationType::Update, true, true, true, false, std::nullopt, std::nullopt},
    {"AnInstallIsCheckedToo", OperationType::Install, true, true, false, false, std::nullopt, true},
    {"AnUninstallIsNeverChecked", OperationType::Uninstall, true, true, false, false, std::nullopt, std::nullopt},
    {"ThroughTheBrokerNothingIsChecked", OperationType::Update, true, true, false, true, std::nullopt, std::nullopt},
    {"AnEarlierRetrysDecisionStays", OperationType::Update, true, true, false, false, false, false},
    {"AnAccountThatCannotElevateIsLeftAlone", OperationType::Update, true, false, false, false, std::nullopt,
     std::nullopt},
    {"AliasesOfAnotherFolderDoNotCount", OperationType::Update, false, true, false, false, std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rules, WinGetPortableElevationTest, testing::ValuesIn(kPortableCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(WinGetPortableLinksTest, TheLinksFolderIsTheOneWithAnAliasInsideTheInstallFolder) {
    VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
    PortableTree tree;
    const auto machineLinks = tree.Root() / "programs" / "WinGet" / "Links";
    const auto x86Links = tree.Root() / "programs (x86)" / "WinGet" / "Links";
    fs::create_directories(machineLinks);
    fs::create_directories(x86Links);
    // Its name begins with the whole name of the install folder, so a plain comparison of text
    // prefixes would wrongly accept a link into it.
    fs::create_directories(tree.Root() / "packages" / "Vendor.Tool_Source2");
    // A plain file, a link into a sibling whose name begins like the install folder, then (in the
    // 32-bit folder) a relative link into it, written in other letter case.
    VkzTest::WriteFile(machineLinks / "readme.txt", "");
    fs::create_symlink(tree.Root() / "packages" / "Vendor.Tool_Source2" / "tool.exe", machineLinks / "tool2.exe");
    // The three steps up lead from Links through WinGet and programs (x86) to the root. The target
    // is found only if it is resolved against the link's own folder and compared without regard to
    // letter case.
    fs::create_symlink("../../../packages/VENDOR.TOOL_SOURCE/tool.exe", x86Links / "tool.exe");

    // Written in lower case, a third spelling next to those of the real folder and the link.
    const Entry machine{(tree.Root() / "packages" / "vendor.tool_source").string(), true};
    const auto directories = WinGetOperationElevation::PortableLinksDirectories(true);
    // The order is part of the result: the 64-bit folder comes before the 32-bit one.
    EXPECT_EQ(directories, (std::vector<fs::path>{machineLinks, x86Links}));
    EXPECT_EQ(WinGetOperationElevation::FindLinksDirectoryPointingInto(machine, directories), x86Links);
    // This folder holds just the plain file and the link into the sibling, and neither may count
    // as an alias of the package.
    EXPECT_EQ(WinGetOperationElevation::FindLinksDirectoryPointingInto(machine, {machineLinks}), std::nullopt);

    const auto user = WinGetOperationElevation::PortableLinksDirectories(false);
    EXPECT_EQ(user, std::vector<fs::path>{tree.UserLinks()});
    fs::create_symlink(tree.Install() / "tool.exe", tree.UserLinks() / "tool.exe");
    EXPECT_EQ(WinGetOperationElevation::FindLinksDirectoryPointingInto(tree.UserEntry(), user), tree.UserLinks());
}

TEST(WinGetPortableLinksTest, TheProbeMakesALinkBesideTheLinksFolderAndCleansUp) {
    VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
    PortableTree tree;
    EXPECT_TRUE(WinGetOperationElevation::ProbeSymlinkCreation(tree.UserLinks()));
    const auto parent = tree.UserLinks().parent_path();
    // Counts the entries next to Links. The probe works there, so a leftover link or folder would
    // raise the count above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << "only Links is left";

    // A links folder below a file: no probe folder can be made there.
    VkzTest::WriteFile(tree.Root() / "blocker", "");
    const auto blocked = tree.Root() / "blocker" / "Links";
    EXPECT_FALSE(WinGetOperationElevation::ProbeSymlinkCreation(blocked));
    const auto info = VkzTest::LogTexts(1);
    // Compares the start of the line alone, because the reason after the colon is the system's own
    // text.
    EXPECT_TRUE(std::any_of(info.begin(), info.end(), [&](const std::string& line) {
        return line.starts_with("This process cannot create symbolic links next to " + blocked.string() + ": ");
    }));
}

TEST_F(WinGetOperationFixture, AFailingAliasCheckIsAWarningAndChangesNothing) {
    hooks_.PortableEntry = [](const Interfaces::IPackage&) { return std::optional(Entry{"/opt/tool", false}); };
    hooks_.CanElevate = [] { return true; };
    // The return type is written out because a body that only throws would otherwise be deduced as
    // void. The exception has to become a warning, with the override left undecided.
    hooks_.LinksDirectory = [](const Entry&) -> std::optional<fs::path> { throw std::runtime_error("access denied"); };
    InstallHooks();
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    (void)Helper()->GetParameters(row, {}, OperationType::Update);
    EXPECT_EQ(row->Overrides().RunAsAdministrator, std::nullopt);
    const auto warnings = VkzTest::LogTexts(3);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Could not check the command aliases of portable package Vendor.Tool: access denied"),
              warnings.end());
}

} // namespace

namespace {

using namespace WinGetTest;
using Entry = PortableArpEntry;
using Lumapak::PackageEngine::Enums::OperationType;

// Calls ApplyElevationRequirements directly, without building an argument list. The hooks are set
// so that a package that is checked would be given rights.
TEST_F(WinGetOperationFixture, TheBrokerSlotRunsBothRulesButChecksNoAliasesOfAnUninstall) {
    int lookups = 0;
    hooks_.PortableEntry = [&lookups](const Interfaces::IPackage&) {
        ++lookups;
        return std::optional(Entry{"/opt/tool", false});
    };
    hooks_.CanElevate = [] { return true; };
    hooks_.LinksDirectory = [](const Entry&) { return std::optional(std::filesystem::path("/links")); };
    hooks_.SymlinkProbe = [](const std::filesystem::path&) { return false; };
    InstallHooks();
    Start();
    for (const auto operation : {OperationType::Uninstall, OperationType::Update}) {
        // A new row in each round, since the decision is stored in the row's overrides and would
        // affect the next round.
        const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
        InstallOptions options;
        Helper()->ApplyElevationRequirements(row, options, operation);
        EXPECT_EQ(row->Overrides().RunAsAdministrator,
                  operation == OperationType::Update ? std::optional(true) : std::nullopt);
    }
    // One lookup for two rounds: the update made it, and the uninstall did not even ask for the
    // portable entry.
    EXPECT_EQ(lookups, 1);
}

} // namespace
