// The COM package object cache: what it keeps per package, how long, and what it answers about
// install targets.

#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "NativeWinGetSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace WinGetTest;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using KeyState = NativePackageHandler::KeyState;

const std::string Fixture = R"json({
  "catalogs": [
    {"name": "winget", "id": "W", "packages": [
      {"id": "Vendor.Tool", "name": "Tool", "versions": [
        {"version": "2.0", "metadata": {"author": "Ann"},
         "installers": [{"type": "exe", "scope": "user", "architecture": "x64"}]},
        {"version": "1.0", "productCodes": ["{T}"],
         "installers": [{"type": "msi", "scope": "machine", "architecture": "x86"}]}]}]},
    {"name": "other", "id": "O", "packages": []}],
  "installed": [{"id": "ARP\\Tool", "name": "Tool", "version": "1.0", "productCodes": ["{T}"],
                 "installers": [{"type": "nullsoft", "scope": "machine"}]}]
})json";

class NativePackageHandlerTest : public NativeFixture {
protected:
    void SetUp() override { Start(Fixture); }
    // The id doubles as the display name. Rows made twice from the same id and source are separate
    // objects, but the cache finds them by IdentityHash, so tests can make a new row to ask about
    // an old key.
    Interfaces::PackagePtr RowOn(const std::string& id, const std::string& source = "winget") {
        return std::make_shared<Lumapak::PackageEngine::Packages::Package>(
            id, id, "1.0", "2.0", manager_->SourcesHelper()->Factory()->GetSourceOrDefault(source), manager_);
    }
};

// Fills all the per-package maps for one key, then adds keys until that one is pushed out.
TEST_F(NativePackageHandlerTest, TheOldestUnpinnedKeyLeavesEveryMapAtTheLimit) {
    const auto tool = RowOn("Vendor.Tool");
    NativePackageHandler::AddSearchResult(*tool, LocalPackage("Vendor.Tool"));
    NativePackageHandler::AddLocalIdentifier(*tool, "ARP\\Tool");
    ASSERT_TRUE(NativePackageHandler::GetDetails(*tool));
    ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(*tool, InstallOptions(), OperationType::Install));
    ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(*tool, InstallOptions(), OperationType::Uninstall));
    // The last flag is the pin. It is false here because the object came in through
    // AddSearchResult; the pinned row below gets it through AddPackage.
    EXPECT_EQ(NativePackageHandler::StateOf(tool->IdentityHash()), (KeyState{true, true, true, true, true, false}));

    const auto pinned = RowOn("Pinned.Tool");
    NativePackageHandler::AddSearchResult(*pinned, LocalPackage("Vendor.Tool"));
    NativePackageHandler::AddPackage(*pinned, LocalPackage("Vendor.Tool"));
    std::vector<Interfaces::PackagePtr> others;
    // With a limit of N, the tool plus the first N-1 others fill the list, and the last other is
    // one too many. The pinned key is not counted: if it were, the tool would already be gone at
    // the check inside the loop.
    for (int i = 0; i < NativePackageHandler::MaxTrackedKeys; ++i) {
        others.push_back(RowOn("Other." + std::to_string(i)));
        // A null object still takes up a key and sets the Package flag, as the check on
        // others.front() below relies on.
        NativePackageHandler::AddSearchResult(*others.back(), nullptr);
        // At i = N-2 the list is exactly full. StateOf does not count as a read, or this look at
        // the tool would make it the newest and the next key would push out another one.
        if (i == NativePackageHandler::MaxTrackedKeys - 2) {
            EXPECT_TRUE(NativePackageHandler::StateOf(tool->IdentityHash()).Package) << "evicted too early";
        }
    }
    // No flag may survive. Details or installers left behind without a tracked key would not be
    // evicted later.
    EXPECT_EQ(NativePackageHandler::StateOf(tool->IdentityHash()), KeyState{});
    EXPECT_EQ(NativePackageHandler::StateOf(pinned->IdentityHash()),
              (KeyState{true, false, false, false, false, true}));
    EXPECT_TRUE(NativePackageHandler::StateOf(others.front()->IdentityHash()).Package);

    // A pin protects from eviction, not from an explicit Clear.
    NativePackageHandler::Clear();
    EXPECT_EQ(NativePackageHandler::StateOf(pinned->IdentityHash()), KeyState{});
}

// Checks the order by use: for each kind of read, the key that was about to be evicted must
// survive the next addition.
TEST_F(NativePackageHandlerTest, EveryReadMakesItsKeyTheNewest) {
    struct Case {
        const char* name;
        std::function<void(const Interfaces::IPackage&)> read;
    };
    const Case cases[] = {
        {"package", [](const auto& row) { ASSERT_TRUE(NativePackageHandler::GetPackage(row)); }},
        {"details", [](const auto& row) { ASSERT_TRUE(NativePackageHandler::GetDetails(row)); }},
        {"local identifier", [](const auto& row) { ASSERT_TRUE(NativePackageHandler::GetLocalIdentifier(row)); }},
        {"install installer",
         [](const auto& row) {
             ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(row, InstallOptions(), OperationType::Install));
         }},
        {"uninstall installer",
         [](const auto& row) {
             ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(row, InstallOptions(), OperationType::Uninstall));
         }},
    };
    // Made once and shared by the cases; the cache is emptied between them, the rows are not.
    std::vector<Interfaces::PackagePtr> others;
    for (int i = 0; i < NativePackageHandler::MaxTrackedKeys; ++i) {
        others.push_back(RowOn("Other." + std::to_string(i)));
    }
    const KeyState full{true, true, true, true, true, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is static, so keys from the previous case would shift the count.
        NativePackageHandler::Clear();
        const auto tool = RowOn("Vendor.Tool");
        NativePackageHandler::AddSearchResult(*tool, LocalPackage("Vendor.Tool"));
        NativePackageHandler::AddLocalIdentifier(*tool, "ARP\\Tool");
        ASSERT_TRUE(NativePackageHandler::GetDetails(*tool));
        ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(*tool, InstallOptions(), OperationType::Install));
        ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(*tool, InstallOptions(), OperationType::Uninstall));
        // The list is full and the tool's key is the oldest in it.
        for (int i = 0; i + 1 < NativePackageHandler::MaxTrackedKeys; ++i) {
            NativePackageHandler::AddSearchResult(*others[static_cast<std::size_t>(i)], nullptr);
        }
        ASSERT_EQ(NativePackageHandler::StateOf(tool->IdentityHash()), full);

        // Moves the tool from oldest to newest, which leaves others.front() as the oldest. Adding
        // the Nth other then exceeds the limit by one and must cost others.front() its place and
        // not the tool.
        c.read(*tool);
        NativePackageHandler::AddSearchResult(*others.back(), nullptr);
        EXPECT_EQ(NativePackageHandler::StateOf(tool->IdentityHash()), full) << "evicted although just read";
        EXPECT_EQ(NativePackageHandler::StateOf(others.front()->IdentityHash()), KeyState{});
    }
}

TEST_F(NativePackageHandlerTest, ASearchLeavesAListedPackageItsInstalledObject) {
    // The listing comes first, so its object is already pinned under the key when the search finds
    // the same package.
    const auto installed = helper_->GetInstalledPackages_UnSafe();
    const auto listed =
        std::find_if(installed.begin(), installed.end(), [](const auto& row) { return row->Id() == "Vendor.Tool"; });
    ASSERT_NE(listed, installed.end());
    const auto found = helper_->FindPackages_UnSafe("Tool");
    ASSERT_EQ(found.size(), 1u);
    // The precondition of the test: with different keys the search could not overwrite the listed
    // object, and the checks below would pass without proving anything.
    ASSERT_EQ(found.front()->IdentityHash(), (*listed)->IdentityHash()) << "the rows no longer share their key";

    const auto kept = NativePackageHandler::GetPackage(**listed);
    ASSERT_NE(kept, nullptr);
    // The installed version is what must not get lost, since the uninstall answer below is taken
    // from it.
    ASSERT_NE(kept->InstalledVersion(), nullptr);
    EXPECT_EQ(kept->InstalledVersion()->Version(), "1.0");
    // What the rights decision of an uninstall reads.
    const auto uninstall =
        NativePackageHandler::GetInstallationOptions(**listed, InstallOptions(), OperationType::Uninstall);
    ASSERT_TRUE(uninstall);
    // Nullsoft is the type on the installed entry; the catalog's versions would have given exe or
    // msi.
    EXPECT_EQ(uninstall->InstallerType, D::PackageInstallerType::Nullsoft);

    // An unpinned key takes the newer search object.
    const auto other = RowOn("Vendor.Other");
    const auto first = LocalPackage("Vendor.Tool");
    const auto second = LocalPackage("Vendor.Tool");
    NativePackageHandler::AddSearchResult(*other, first);
    NativePackageHandler::AddSearchResult(*other, second);
    // Compares the objects themselves, because both describe the same package and would look alike
    // by content.
    EXPECT_EQ(NativePackageHandler::GetPackage(*other), second);
}

TEST_F(NativePackageHandlerTest, AReactivationForgetsEveryObjectOfTheOldConnection) {
    const auto installed = helper_->GetInstalledPackages_UnSafe();
    const auto tool =
        std::find_if(installed.begin(), installed.end(), [](const auto& row) { return row->Id() == "Vendor.Tool"; });
    ASSERT_NE(tool, installed.end());
    // Kept for comparison with the object served after the reactivation.
    const auto old = NativePackageHandler::GetPackage(**tool);
    ASSERT_TRUE(NativePackageHandler::GetDetails(**tool));
    ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(**tool, InstallOptions(), OperationType::Install));
    ASSERT_TRUE(NativePackageHandler::GetInstallationOptions(**tool, InstallOptions(), OperationType::Uninstall));
    // All six flags are set, including the pin and the local identifier that the listing itself
    // supplied, so the check after the reactivation covers each map.
    ASSERT_EQ(NativePackageHandler::StateOf((*tool)->IdentityHash()), (KeyState{true, true, true, true, true, true}));

    manager_->ReRegisterCOMServer();
    // helper_ still refers to the back end from before the call, so a difference shows that a new
    // one took over.
    ASSERT_NE(WinGet::ActiveBackEnd(), helper_) << "no new back end";
    // Read before GetPackage, which looks the package up again and would fill the entry.
    EXPECT_EQ(NativePackageHandler::StateOf((*tool)->IdentityHash()), KeyState{});
    const auto fresh = NativePackageHandler::GetPackage(**tool);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old) << "an object of the old connection was served";
}

TEST_F(NativePackageHandlerTest, LooksUpUnknownPackagesOnTheirOwnCatalog) {
    // Rows of one installation share a key, so the misses come first.
    EXPECT_EQ(NativePackageHandler::GetPackage(*RowOn("vendor.tool")), nullptr) << "the lookup is exact";
    // Vendor.Tool exists in winget, but a row is looked up in the catalog of its own source.
    // "other" does not have it, and "Local PC" is not a catalog at all.
    EXPECT_EQ(NativePackageHandler::GetPackage(*RowOn("Vendor.Tool", "other")), nullptr);
    EXPECT_EQ(NativePackageHandler::GetPackage(*RowOn("Vendor.Tool", "Local PC")), nullptr);
    const auto tool = RowOn("Vendor.Tool");
    const auto found = NativePackageHandler::GetPackage(*tool);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Id(), "Vendor.Tool");
    // The lookup stores the package object and nothing else: details and installers wait until
    // they are asked for, and a looked-up object is not pinned.
    EXPECT_EQ(NativePackageHandler::StateOf(tool->IdentityHash()), (KeyState{true, false, false, false, false, false}));

    // The same row was answered just above, so this null comes from the missing activation and not
    // from a miss in the catalog.
    NativeWinGetHelper::ResetCurrentActivation();
    EXPECT_EQ(NativePackageHandler::GetPackage(*tool), nullptr) << "nothing answers without activation";
}

TEST_F(NativePackageHandlerTest, LocalIdentifiersComeFromTheInstalledVersionAndBlankOnesRemove) {
    const auto tool = RowOn("Vendor.Tool");
    NativePackageHandler::AddSearchResult(*tool, LocalPackage("Vendor.Tool"));
    // Nothing was stored yet, so the identifier is taken from the installed version behind the
    // package object. A stored one takes precedence, as the next check shows.
    EXPECT_EQ(NativePackageHandler::GetLocalIdentifier(*tool), "ARP\\Tool");
    NativePackageHandler::AddLocalIdentifier(*tool, "Stored");
    EXPECT_EQ(NativePackageHandler::GetLocalIdentifier(*tool), "Stored");
    // A single space counts as blank and removes the entry instead of replacing it.
    NativePackageHandler::AddLocalIdentifier(*tool, " ");
    // Asks StateOf and not GetLocalIdentifier, which would derive ARP\Tool from the installed
    // version again and hide the removal.
    EXPECT_FALSE(NativePackageHandler::StateOf(tool->IdentityHash()).LocalIdentifier);
    // A package no catalog knows has none.
    EXPECT_EQ(NativePackageHandler::GetLocalIdentifier(*RowOn("Missing.Tool")), std::nullopt);
}

TEST_F(NativePackageHandlerTest, InstallAndUninstallInstallersAreKeptApart) {
    const auto tool = RowOn("Vendor.Tool");
    NativePackageHandler::AddSearchResult(*tool, LocalPackage("Vendor.Tool"));
    InstallOptions machine;
    machine.Set(InstallOptions::Text::InstallationScope, "machine");
    // The default version has no machine installer: the unscoped answer.
    const auto install = NativePackageHandler::GetInstallationOptions(*tool, machine, OperationType::Update);
    const auto uninstall = NativePackageHandler::GetInstallationOptions(*tool, machine, OperationType::Uninstall);
    ASSERT_TRUE(install && uninstall);
    EXPECT_EQ(install->InstallerType, D::PackageInstallerType::Exe);
    EXPECT_EQ(uninstall->InstallerType, D::PackageInstallerType::Nullsoft);
    // Install and Update share one answer, while Uninstall has its own. Were they kept together,
    // the uninstall's nullsoft installer could be returned here.
    EXPECT_EQ(NativePackageHandler::GetInstallationOptions(*tool, InstallOptions(), OperationType::Install), install);
}

// The answer has three states: true and false are findings, while nullopt means that the question
// could not be put at all.
TEST_F(NativePackageHandlerTest, ConfirmsExactVersionsOnThePackagesOwnCatalog) {
    struct Case {
        const char* name;
        std::string id;
        std::string source;
        std::string version;
        // nullopt for the scope or the architecture leaves that property unrestricted.
        std::optional<std::string> scope;
        std::optional<std::string> architecture;
        std::optional<bool> answer;
    };
    // Version 1.0 has one installer, machine and x86, so asking for user scope fails. Version 2.0
    // has one, user and x64, so arm64 fails. The empty version is tried with user and x64, which
    // 2.0 meets and 1.0 does not, so true shows that the first listed version was taken. A missing
    // package or an unusable source is a plain false here, not nullopt.
    const Case cases[] = {
        {"version with a fitting installer", "Vendor.Tool", "winget", "1.0", "machine", "x86", true},
        {"no installer for the scope", "Vendor.Tool", "winget", "1.0", "user", std::nullopt, false},
        {"no installer for the architecture", "Vendor.Tool", "winget", "2.0", std::nullopt, "arm64", false},
        {"an empty version is the first", "Vendor.Tool", "winget", "", "user", "x64", true},
        {"an unknown version", "Vendor.Tool", "winget", "3.0", std::nullopt, std::nullopt, false},
        {"the package is missing from its catalog", "Vendor.Tool", "other", "1.0", std::nullopt, std::nullopt, false},
        {"a source that is no catalog", "Vendor.Tool", "Local PC", "1.0", std::nullopt, std::nullopt, false},
    };
    EXPECT_TRUE(NativePackageHandler::CanCheckInstallTargets());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            NativePackageHandler::CanInstallExactVersion(*RowOn(c.id, c.source), c.version, c.scope, c.architecture),
            c.answer);
    }
    NativeWinGetHelper::ResetCurrentActivation();
    EXPECT_FALSE(NativePackageHandler::CanCheckInstallTargets());
    // Version 1.0 was confirmed above on the same catalog. Without an activation the answer turns
    // to nullopt, so callers must not treat it as "not offered".
    EXPECT_EQ(NativePackageHandler::CanInstallExactVersion(*RowOn("Vendor.Tool"), "1.0", std::nullopt, std::nullopt),
              std::nullopt);
}

// Matching is case-sensitive, and the two conversions treat unknown text differently. A scope such
// as "Machine" or "" becomes Any, while an architecture such as "X64" or "arm" becomes nullopt. A
// plain TEST suffices because neither conversion needs a fixture.
TEST(NativePackageHandler, ReadsScopeAndArchitectureTextsExactly) {
    EXPECT_EQ(NativePackageHandler::ToInstallScope("machine"), D::PackageInstallScope::System);
    EXPECT_EQ(NativePackageHandler::ToInstallScope("user"), D::PackageInstallScope::User);
    EXPECT_EQ(NativePackageHandler::ToInstallScope("Machine"), D::PackageInstallScope::Any);
    EXPECT_EQ(NativePackageHandler::ToInstallScope(""), D::PackageInstallScope::Any);
    EXPECT_EQ(NativePackageHandler::ToProcessorArchitecture("x86"), D::ProcessorArchitecture::X86);
    EXPECT_EQ(NativePackageHandler::ToProcessorArchitecture("x64"), D::ProcessorArchitecture::X64);
    EXPECT_EQ(NativePackageHandler::ToProcessorArchitecture("arm64"), D::ProcessorArchitecture::Arm64);
    EXPECT_EQ(NativePackageHandler::ToProcessorArchitecture("X64"), std::nullopt);
    EXPECT_EQ(NativePackageHandler::ToProcessorArchitecture("arm"), std::nullopt);
}

} // namespace
