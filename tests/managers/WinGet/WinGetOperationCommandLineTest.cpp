// The argument vectors winget.exe and the core executable get for an install, update and
// uninstall, read from the stand-in's call log after the engine's package operation ran them.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/Platform/Registry.h"

#include "FakeRegistry.h"
#include "ReferenceManager.h"
#include "SecureSettingsGrants.h"
#include "WinGetOperationSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace WinGetTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::OperationStatus;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Operations::InstallPackageOperation;
using Lumapak::PackageEngine::Operations::UninstallPackageOperation;
using Lumapak::PackageEngine::Operations::UpdatePackageOperation;
using Opt = InstallOptions;

// The three UTF-8 bytes of the ellipsis character. The cases append it to an identifier or a name
// that is cut short.
constexpr const char* Cut = "\xE2\x80\xA6";

// One row of the tables below. The test builds a package from it, lets Setup change the package,
// the options or the install targets, runs the operation and compares the argument vector with
// Expected.
struct ArgumentsCase {
    const char* Name;
    OperationType Operation;
    std::string Id;
    std::string PackageName;
    // Also serves as the available version, except for an update, where the test offers 2.0
    // instead.
    std::string Installed;
    bool Core;
    std::function<void(Package&, InstallOptions&, ScriptedInstallTargets&)> Setup;
    Strings Expected;
};

// GoogleTest finds this overload by the argument's type. Without it, a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.Name; }

// Fills Setup for rows that change nothing. The test calls Setup unconditionally, and an empty
// std::function would throw std::bad_function_call.
void Nothing(Package&, InstallOptions&, ScriptedInstallTargets&) {}

// The items that follow the package selector in the winget.exe cases with the winget source. The
// core executable's rows spell out a shorter list. This must stay above the case tables, since
// they copy it while they are initialized and globals in one source file are initialized from top
// to bottom.
const Strings kHead{"--source", "winget", "--accept-source-agreements", "--disable-interactivity"};

// Joins the parts in the given order, one argument per item, so a value with spaces stays a single
// item.
Strings Cat(std::initializer_list<Strings> parts) {
    Strings joined;
    for (const auto& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// Has its own name so that the two instantiations below, the general cases and the quoted ones,
// share one test body.
class WinGetArgumentsTest : public WinGetOperationFixture, public testing::WithParamInterface<ArgumentsCase> {};

TEST_P(WinGetArgumentsTest, TheOperationRunsTheExecutableWithTheseArguments) {
    const auto& c = GetParam();
    Start(c.Core);
    // An update needs a newer version to go to, so its row runs from the installed version to 2.0.
    // For other operations both versions are the same.
    const auto row =
        MakeRow(c.Id, c.PackageName, c.Installed, c.Operation == OperationType::Update ? "2.0" : c.Installed);
    InstallOptions options;
    // Runs before the operation, so the overrides, settings and local identifiers it sets are in
    // place when the argument list is built.
    c.Setup(*row, options, *targets_);
    // The expected vector succeeds; any other answers "no case" and fails.
    standin_.Add(Answer(c.Expected, "Successfully installed\r\n"));
    switch (c.Operation) {
    case OperationType::Install: Run<InstallPackageOperation>(row, options); break;
    case OperationType::Update: Run<UpdatePackageOperation>(row, options); break;
    default: Run<UninstallPackageOperation>(row, options); break;
    }
    // Stops the test here when nothing was started, because front() on an empty list is undefined.
    ASSERT_FALSE(OperationCalls().empty());
    // Compares the first call alone; calls that might follow it are not this test's concern.
    EXPECT_EQ(OperationCalls().front(), c.Expected);
}

const ArgumentsCase kArgumentCases[] = {
    {"InstallOfACatalogPackage", OperationType::Install, "Vendor.Tool", "Vendor Tool", "1.0", false, Nothing,
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force"}})},
    {"UpdateOfACatalogPackage", OperationType::Update, "Vendor.Tool", "Vendor Tool", "1.0", false, Nothing,
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--accept-package-agreements", "--force"}})},
    {"UninstallNamesTheInstalledVersion", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "1.0", false, Nothing,
     Cat({{"uninstall", "--id", "Vendor.Tool", "--exact"}, kHead, {"--version", "1.0", "--silent"}})},
    {"ACutIdentifierSelectsByTheFullName", OperationType::Install, std::string("Vendor.To") + Cut, "Vendor Tool", "1.0",
     false, Nothing,
     Cat({{"install", "--name", "Vendor Tool", "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force"}})},
    {"CutIdentifierAndNameSelectInexactlyByTheIdentifierStem", OperationType::Install,
     std::string("Vendor.To") + Cut + Cut, std::string("Vendor T") + Cut, "1.0", false, Nothing,
     Cat({{"install", "--id", "Vendor.To"}, kHead, {"--silent", "--accept-package-agreements", "--force"}})},
    {"InstallWithScopeArchitectureVersionInteractivityAndLocation", OperationType::Install, "Vendor.Tool",
     "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // Setting these options together also pins their order: scope, version, --interactive in
         // the place of --silent, location, and the architecture at the very end, after --force.
         o.Set(Opt::Text::InstallationScope, "user");
         o.Set(Opt::Text::Architecture, "arm64");
         o.Set(Opt::Text::Version, "2.1");
         // Goes with the Version text above. The list then names 2.1, although the row itself is
         // at 1.0.
         o.VersionIsExplicit = true;
         o.Set(Opt::Flag::InteractiveInstallation, true);
         // The space must stay inside one item, with no quotes added around the path.
         o.Set(Opt::Text::CustomInstallLocation, "/opt/vendor tool");
     },
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--scope", "user", "--version", "2.1", "--interactive", "--location", "/opt/vendor tool",
           "--accept-package-agreements", "--force", "--architecture", "arm64"}})},
    {"ScopeAndArchitectureMatchExactly", OperationType::Install, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // Differs from the accepted values user and x64 in letter case alone. Such values are
         // neither folded nor refused: the list just has no --scope and no --architecture.
         o.Set(Opt::Text::InstallationScope, "User");
         o.Set(Opt::Text::Architecture, "X64");
     },
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force"}})},
    {"TheRowsScopeOverrideWinsOverTheOptions", OperationType::Install, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package& p, InstallOptions& o, ScriptedInstallTargets&) {
         // The override and the option disagree on purpose. A single --scope machine must come
         // out, not both and not user.
         p.Overrides().Scope = "machine";
         o.Set(Opt::Text::InstallationScope, "user");
     },
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--scope", "machine", "--silent", "--accept-package-agreements", "--force"}})},
    {"A64BitNameForcesTheUpdatesArchitecture", OperationType::Update, "Vendor.Tool", "Vendor Tool (64-bit)", "1.0",
     false, [](Package&, InstallOptions& o, ScriptedInstallTargets&) { o.Set(Opt::Text::Architecture, "x86"); },
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--accept-package-agreements", "--force", "--architecture", "x64"}})},
    {"AfterTheNotApplicableRetryScopeAndArchitectureAreDropped", OperationType::Update, "Vendor.Tool.x64",
     "Vendor Tool", "1.0", false,
     [](Package& p, InstallOptions& o, ScriptedInstallTargets&) {
         // Both switches would have a source here, the scope from the option and the architecture
         // from the .x64 ending of the identifier. The flag has to suppress the two of them.
         p.Overrides().WG_DropArchAndScope = true;
         o.Set(Opt::Text::InstallationScope, "machine");
     },
     Cat({{"update", "--id", "Vendor.Tool.x64", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--accept-package-agreements", "--force"}})},
    {"APinnedUpdateNamesItsVersion", OperationType::Update, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // The row offers 2.0, but the explicit 1.5 is the version the list must name while major
         // updates are skipped.
         o.Set(Opt::Flag::SkipMajorUpdates, true);
         o.Set(Opt::Text::Version, "1.5");
         o.VersionIsExplicit = true;
     },
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--version", "1.5", "--silent", "--include-unknown", "--accept-package-agreements", "--force"}})},
    {"AnUnknownInstalledVersionIsNotNamed", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "Unknown", false,
     Nothing, Cat({{"uninstall", "--id", "Vendor.Tool", "--exact"}, kHead, {"--silent"}})},
    {"AnEmptyInstalledVersionIsNotNamed", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "", false, Nothing,
     Cat({{"uninstall", "--id", "Vendor.Tool", "--exact"}, kHead, {"--silent"}})},
    {"AfterTheSeveralVersionsRetryTheVersionIsNotNamed", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "1.0",
     false, [](Package& p, InstallOptions&, ScriptedInstallTargets&) { p.Overrides().WG_SpecifyVersion = false; },
     Cat({{"uninstall", "--id", "Vendor.Tool", "--exact"}, kHead, {"--silent"}})},
    {"TheLocalIdentifierRetrySelectsByItWithoutScope", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "1.0",
     false,
     [](Package& p, InstallOptions& o, ScriptedInstallTargets& t) {
         // Two things are needed for this selector: a local identifier known for the package and
         // the override that asks for it. The machine scope is set to show that it is left out,
         // while the installed version is still named.
         t.LocalIds["Vendor.Tool"] = "ARP\\Machine\\X64\\Vendor Tool";
         p.Overrides().WG_UseLocalId = true;
         o.Set(Opt::Text::InstallationScope, "machine");
     },
     Cat({{"uninstall", "--id", "ARP\\Machine\\X64\\Vendor Tool", "--exact"},
          kHead,
          {"--version", "1.0", "--silent"}})},
    {"AnOwnLocationIsKeptOnUpdate", OperationType::Update, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // With FromPackageFile set the location counts as the package's own and is passed on. The
         // next row sets the same path without the flag, and the update then has no --location.
         o.Set(Opt::Text::CustomInstallLocation, "/opt/tool");
         o.FromPackageFile = true;
     },
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--location", "/opt/tool", "--accept-package-agreements", "--force"}})},
    {"TheManagersDefaultLocationIsNotForcedOnUpdate", OperationType::Update, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) { o.Set(Opt::Text::CustomInstallLocation, "/opt/tool"); },
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--accept-package-agreements", "--force"}})},
    {"TheSettingForcesTheDefaultLocationOnUpdate", OperationType::Update, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // The setting takes the place of FromPackageFile, which stays unset here: the same path
         // as in the row before now reaches the update.
         Settings::Set(Settings::K::WinGetForceLocationOnUpdate, true);
         o.Set(Opt::Text::CustomInstallLocation, "/opt/tool");
     },
     Cat({{"update", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--location", "/opt/tool", "--accept-package-agreements", "--force"}})},
    {"TheProxyIsPassedAsTwoItems", OperationType::Install, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions&, ScriptedInstallTargets&) {
         Settings::Set(Settings::K::EnableProxy, true);
         // The address is stored with a slash at its end, but the expected item has none. The
         // switch and its value are two separate items.
         Settings::SetValue(Settings::K::ProxyURL, "http://proxy.test:3128/");
     },
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force", "--proxy", "http://proxy.test:3128"}})},
    {"TheSkipHashChoiceIgnoresTheHash", OperationType::Install, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) { o.Set(Opt::Flag::SkipHashCheck, true); },
     Cat({{"install", "--id", "Vendor.Tool", "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force", "--ignore-security-hash"}})},
    {"TheCoreExecutableInstallsWithoutTheWinGetOnlySwitches",
     OperationType::Install,
     "Vendor.Tool",
     "Vendor Tool",
     "1.0",
     true,
     [](Package&, InstallOptions&, ScriptedInstallTargets&) {
         // The same proxy settings add --proxy to a winget.exe install. Here they must add
         // nothing, and --accept-source-agreements and --disable-interactivity are absent as well.
         Settings::Set(Settings::K::EnableProxy, true);
         Settings::SetValue(Settings::K::ProxyURL, "http://proxy.test:3128/");
     },
     {"install", "--id", "Vendor.Tool", "--exact", "--source", "winget", "--silent", "--accept-package-agreements",
      "--force"}},
    {"TheCoreExecutableUpdatesSilentlyWithoutLocationOrAgreements",
     OperationType::Update,
     "Vendor.Tool",
     "Vendor Tool",
     "1.0",
     true,
     [](Package&, InstallOptions& o, ScriptedInstallTargets&) {
         // Each of these options would change a winget.exe update. The core executable's list
         // stays silent, has no --location although FromPackageFile is set, and also goes without
         // --accept-package-agreements and --force.
         o.Set(Opt::Flag::InteractiveInstallation, true);
         o.Set(Opt::Text::CustomInstallLocation, "/opt/tool");
         o.FromPackageFile = true;
     },
     {"update", "--id", "Vendor.Tool", "--exact", "--source", "winget", "--silent", "--include-unknown"}},
};

// The last argument turns each row's Name into the end of the test name. GoogleTest wants these
// names unique within the instantiation and free of spaces and punctuation, so new rows must keep
// to that.
INSTANTIATE_TEST_SUITE_P(Cases, WinGetArgumentsTest, testing::ValuesIn(kArgumentCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// Quotes and backslashes, alone, doubled, before a quote and at the end, reach the tool as they are
// and in one argument, whichever selector carries them.
const std::string kQuotedId = "Vendor.\"Quoted\" Tool\\\\\"x\\";
// Ends in a single backslash. If the argument were put in quotes without doubling it, the
// backslash would escape the closing quote and the next argument would run into this one.
const std::string kQuotedName = "Tool \"X\" C:\\Dir\\";
// Combines inner quotes, a space and a pair of backslashes at the end, with C++ escaping taken
// off.
const std::string kQuotedLocalId = "ARP\\Machine\\X64\\\"Tool\" 2\\\\";

// Runs through the same test body as the table above, so a quoted value must arrive unchanged as
// identifier, as name, as local identifier and at the core executable. The strings it copies have
// to be defined before it.
const ArgumentsCase kQuotedCases[] = {
    {"AnIdentifier", OperationType::Install, kQuotedId, "Vendor Tool", "1.0", false, Nothing,
     Cat({{"install", "--id", kQuotedId, "--exact"}, kHead, {"--silent", "--accept-package-agreements", "--force"}})},
    {"AnIdentifierOnUpdate", OperationType::Update, kQuotedId, "Vendor Tool", "1.0", false, Nothing,
     Cat({{"update", "--id", kQuotedId, "--exact"},
          kHead,
          {"--silent", "--include-unknown", "--accept-package-agreements", "--force"}})},
    {"ANameBehindACutIdentifier", OperationType::Install, std::string("Vendor.To") + Cut, kQuotedName, "1.0", false,
     Nothing,
     Cat({{"install", "--name", kQuotedName, "--exact"},
          kHead,
          {"--silent", "--accept-package-agreements", "--force"}})},
    {"ALocalIdentifier", OperationType::Uninstall, "Vendor.Tool", "Vendor Tool", "1.0", false,
     [](Package& p, InstallOptions&, ScriptedInstallTargets& t) {
         // The key is the row's plain identifier; the quoted text is what must replace it after
         // --id.
         t.LocalIds["Vendor.Tool"] = kQuotedLocalId;
         p.Overrides().WG_UseLocalId = true;
     },
     Cat({{"uninstall", "--id", kQuotedLocalId, "--exact"}, kHead, {"--version", "1.0", "--silent"}})},
    {"AnIdentifierForTheCoreExecutable",
     OperationType::Install,
     kQuotedId,
     "Vendor Tool",
     "1.0",
     true,
     Nothing,
     {"install", "--id", kQuotedId, "--exact", "--source", "winget", "--silent", "--accept-package-agreements",
      "--force"}},
};

// Needs a prefix other than Cases, which this test suite already uses.
INSTANTIATE_TEST_SUITE_P(QuotesAndBackslashes, WinGetArgumentsTest, testing::ValuesIn(kQuotedCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// The source comes from GetLocalSource and not from a configured catalog, so --source and its
// value are missing while the other two items of kHead remain. That is why the expected list is
// written out in full.
TEST_F(WinGetOperationFixture, APackageOfAVirtualSourceIsNotGivenASource) {
    Start();
    const auto row = std::make_shared<Package>("Tool", "ARP\\Machine\\X64\\Tool", "1.0", "1.0",
                                               manager_->GetLocalSource("ARP\\Machine\\X64\\Tool"), manager_);
    Run<UninstallPackageOperation>(row);
    // The size check also proves that no second attempt followed the first call.
    ASSERT_EQ(OperationCalls().size(), 1U);
    EXPECT_EQ(OperationCalls()[0],
              (Strings{"uninstall", "--id", "ARP\\Machine\\X64\\Tool", "--exact", "--accept-source-agreements",
                       "--disable-interactivity", "--version", "1.0", "--silent"}));
}

// The registry text holds two entries that must not be chosen before the right one. Other is
// portable and has a location but belongs to another package. A_NoLocation names the package, in
// other letter case, but has no InstallLocation. The search has to go on to B_Portable.
TEST_F(WinGetOperationFixture, APortablePackageIsUpdatedWhereItsUninstallEntrySaysItLives) {
    const auto registry = VkzTest::FakeRegistry::FromText(
        "[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other]\n"
        "WinGetPackageIdentifier=sz:Other.Tool\n"
        "WinGetInstallerType=sz:portable\n"
        "InstallLocation=sz:C:\\Other\n"
        "[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A_NoLocation]\n"
        "WinGetPackageIdentifier=sz:vendor.tool\n"
        "WinGetInstallerType=sz:Portable\n"
        "[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B_Portable]\n"
        "WinGetPackageIdentifier=sz:Vendor.Tool\n"
        "WinGetInstallerType=sz:portable\n"
        "InstallLocation=sz:C:\\Tools\\Vendor\n");
    // Has to stay in scope for the whole test, since both the direct lookup and the update read
    // this registry.
    Lumapak::Platform::ScopedRegistryOverride scoped(registry);
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    // The true marks an entry found under HKLM, the machine-wide half of the registry.
    EXPECT_EQ(WinGetPkgOperationHelper::FindPortableArpEntry(*row), (PortableArpEntry{"C:\\Tools\\Vendor", true}));
    InstallOptions options;
    // With FromPackageFile set this path would normally be passed on an update, as
    // AnOwnLocationIsKeptOnUpdate shows. The folder from the registry must win over it.
    options.Set(Opt::Text::CustomInstallLocation, "/opt/elsewhere");
    options.FromPackageFile = true;
    Run<UpdatePackageOperation>(row, options);
    ASSERT_EQ(OperationCalls().size(), 1U);
    EXPECT_EQ(OperationCalls()[0], Cat({{"update", "--id", "Vendor.Tool", "--exact"},
                                        kHead,
                                        {"--silent", "--include-unknown", "--location", "C:\\Tools\\Vendor",
                                         "--accept-package-agreements", "--force"}}));
    const auto info = VkzTest::LogTexts(1);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Auto-detected portable install location for Vendor.Tool: C:\\Tools\\Vendor"),
              info.end());
}

// The msi entry under HKCU comes first and names the same package. It ends the search with no
// result, so the portable entry under HKLM is not used. This differs from an entry without a
// location, which the search passes over.
TEST(WinGetPortableEntryTest, AnotherInstallerTypeEndsTheSearch) {
    const auto registry =
        VkzTest::FakeRegistry::FromText("[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Msi]\n"
                                        "WinGetPackageIdentifier=sz:Vendor.Tool\n"
                                        "WinGetInstallerType=sz:msi\n"
                                        "InstallLocation=sz:C:\\Msi\n"
                                        "[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Portable]\n"
                                        "WinGetPackageIdentifier=sz:Vendor.Tool\n"
                                        "WinGetInstallerType=sz:portable\n"
                                        "InstallLocation=sz:C:\\Portable\n");
    Lumapak::Platform::ScopedRegistryOverride scoped(registry);
    // The lookup is a static function that takes just a package, so this test needs neither the
    // WinGet fixture nor a started manager.
    const auto manager = std::make_shared<EngineTest::ReferenceManager>();
    const Package row("Tool", "Vendor.Tool", "1.0", "1.0", manager->Properties().DefaultSource, manager);
    EXPECT_EQ(WinGetPkgOperationHelper::FindPortableArpEntry(row), std::nullopt);
}

TEST_F(WinGetOperationFixture, CustomArgumentsFollowEverythingElseAsTheyAre) {
    if (!VkzTest::RunsAsAdministrator()) {
        GTEST_SKIP() << "the administrator checks need markers owned by root";
    }
    // Declared at test level so that the grant lasts until the operation has run.
    VkzTest::SecureSettingsGrants grants;
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);
    Start();
    InstallOptions options;
    // The second parameter contains a space and quotes. It must remain one item, unsplit and
    // without extra escaping, behind --force.
    options.Set(Opt::List::CustomParameters_Install, {"--override", "/quiet INSTALLDIR=\"C:\\A B\""});
    // Set so that a mix-up of the two lists would show: --u must not appear in an install.
    options.Set(Opt::List::CustomParameters_Update, {"--u"});
    Run<InstallPackageOperation>(MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0"), options);
    ASSERT_EQ(OperationCalls().size(), 1U);
    EXPECT_EQ(OperationCalls()[0], Cat({{"install", "--id", "Vendor.Tool", "--exact"},
                                        kHead,
                                        {"--silent", "--accept-package-agreements", "--force", "--override",
                                         "/quiet INSTALLDIR=\"C:\\A B\""}}));
}

// One argument list that must be refused, with the exact text of the refusal.
struct RefusalCase {
    const char* Name;
    OperationType Operation;
    std::string Id;
    std::string PackageName;
    std::string SourceName;
    std::optional<std::string> LocalId;
    // Besides choosing the executable, this makes the test pin the options to version 1.5, the
    // situation refused for the core executable.
    bool Core;
    std::string Message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

class WinGetRefusalTest : public WinGetOperationFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(WinGetRefusalTest, NoProcessStartsForAnArgumentWingetWouldMisread) {
    const auto& c = GetParam();
    Start(c.Core);
    // Built by hand because a case may need a source with a name such as -s.
    auto source =
        std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(*manager_, c.SourceName, "", 0, "", false);
    const auto row = std::make_shared<Package>(c.PackageName, c.Id, "1.0", "2.0", source, manager_);
    row->SetOffersUpdate(true);
    if (c.LocalId) {
        targets_->LocalIds[c.Id] = *c.LocalId;
        row->Overrides().WG_UseLocalId = true;
    }
    InstallOptions options;
    if (c.Core) {
        options.Set(Opt::Flag::SkipMajorUpdates, true);
        options.Set(Opt::Text::Version, "1.5");
        options.VersionIsExplicit = true;
    }
    // The exception is caught by hand, not with EXPECT_THROW, so that its message can be compared.
    // An exception of another type leaves the test body and fails it.
    try {
        (void)Helper()->GetParameters(row, options, c.Operation);
        // Reached when GetParameters returned normally, which means the bad argument was accepted.
        ADD_FAILURE() << "not refused";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()), c.Message);
    }
    // Whatever is not an update runs as an install here, so a row for an uninstall would need a
    // branch of its own.
    const auto status = c.Operation == OperationType::Update ? Run<UpdatePackageOperation>(row, options)
                                                             : Run<InstallPackageOperation>(row, options);
    EXPECT_EQ(status, OperationStatus::Failed);
    // Failed alone could also come from a process that ran badly; the empty log shows that none
    // was started.
    EXPECT_TRUE(OperationCalls().empty());
}

// Two rows use a cut identifier, because the package name is only put on the command line, and so
// only checked, when the identifier cannot select. Messages are compared character by character:
// the one for identifiers writes Winget, the others WinGet, and the control character is repeated
// in its message as it is.
const RefusalCase kRefusalCases[] = {
    {"AnIdentifierLikeAnOption", OperationType::Install, "--force", "Tool", "winget", std::nullopt, false,
     "Refusing to build a Winget command line for the package identifier \"--force\": it would be read as a "
     "command-line option or split into further arguments."},
    {"ANameLikeAnOptionBehindACutIdentifier", OperationType::Install, std::string("Vendor.To") + Cut, "/quiet",
     "winget", std::nullopt, false,
     "Refusing to build a WinGet command line for the package name \"/quiet\": it would be read as a command-line "
     "option."},
    {"ANameWithAControlCharacter", OperationType::Install, std::string("Vendor.To") + Cut, "Tool\x01", "winget",
     std::nullopt, false,
     "Refusing to build a WinGet command line for the package name \"Tool\x01\": it would be read as a command-line "
     "option."},
    {"ASourceNameLikeAnOption", OperationType::Install, "Vendor.Tool", "Tool", "-s", std::nullopt, false,
     "Refusing to build a WinGet command line for the package source name \"-s\": it would be read as a command-line "
     "option."},
    {"AVersionPinnedUpdateThroughTheCoreExecutable", OperationType::Update, "Vendor.Tool", "Tool", "winget",
     std::nullopt, true,
     "Refusing to update Vendor.Tool to 1.5 with Tamsel: its upgrade command cannot target a version, so it would "
     "install the latest one instead."},
};

INSTANTIATE_TEST_SUITE_P(Cases, WinGetRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// A bad local identifier is handled more gently than a bad package identifier. It is dropped, and
// the uninstall goes on with --id Vendor.Tool instead of being refused.
TEST_F(WinGetOperationFixture, AnOptionLikeLocalIdentifierIsNeverUsed) {
    Start();
    targets_->LocalIds["Vendor.Tool"] = "-uninstall-all";
    const auto row = MakeRow("Vendor.Tool", "Tool", "1.0", "2.0");
    row->Overrides().WG_UseLocalId = true;
    // Asked directly first, to show that the value is rejected at the lookup and not merely left
    // out of the list.
    EXPECT_EQ(WinGetPkgOperationHelper::GetFallbackIdentifier(*row), std::nullopt);
    EXPECT_EQ(Helper()->GetParameters(row, {}, OperationType::Uninstall),
              Cat({{"uninstall", "--id", "Vendor.Tool", "--exact"}, kHead, {"--version", "1.0", "--silent"}}));
}

// The identifier ends in .x86 while the options ask for arm64. An update ends up with x86; an
// install and an uninstall keep arm64.
TEST_F(WinGetOperationFixture, OnlyAnUpdateTakesTheArchitectureOverrideIntoItsOptions) {
    Start();
    const auto row = MakeRow("Vendor.Tool.x86", "Tool", "1.0", "2.0");
    for (const auto operation : {OperationType::Install, OperationType::Update, OperationType::Uninstall}) {
        // Made anew in each round, because ApplyOperationOverrides writes into the options it is
        // given.
        InstallOptions options;
        options.Set(Opt::Text::Architecture, "arm64");
        Helper()->ApplyOperationOverrides(row, options, operation);
        EXPECT_EQ(options.Get(Opt::Text::Architecture), operation == OperationType::Update ? "x86" : "arm64");
    }
}

// Building the argument list has a side effect: it leaves a record of version, scope and
// architecture for the package, which PeekPendingInstallerTrust returns. The steps depend on each
// other, since the same row and options are used for the update and then the install.
TEST_F(WinGetOperationFixture, EachInstallOrUpdateListLeavesItsPendingTrust) {
    Start();
    const auto row = MakeRow("Vendor.Tool", "Tool", "1.0", "2.0");
    InstallOptions options;
    options.Set(Opt::Text::InstallationScope, "user");
    options.Set(Opt::Text::Architecture, "x64");
    (void)Helper()->GetParameters(row, options, OperationType::Update);
    // With no explicit version, the record takes the 2.0 that the row offers.
    EXPECT_EQ(WinGetPkgOperationHelper::PeekPendingInstallerTrust(row), (Trust{"2.0", "user", "x64"}));
    options.Set(Opt::Text::Version, "1.7");
    options.VersionIsExplicit = true;
    (void)Helper()->GetParameters(row, options, OperationType::Install);
    // The later list replaces the record of the earlier one, and the explicit 1.7 now stands in
    // place of 2.0.
    EXPECT_EQ(WinGetPkgOperationHelper::PeekPendingInstallerTrust(row), (Trust{"1.7", "user", "x64"}));
    // A separate package is needed, as the first one still has a record and could not show that an
    // uninstall leaves none.
    const auto other = MakeRow("Vendor.Other", "Other", "1.0", "1.0");
    (void)Helper()->GetParameters(other, {}, OperationType::Uninstall);
    EXPECT_EQ(WinGetPkgOperationHelper::PeekPendingInstallerTrust(other), std::nullopt);
    // An operation that is none of the three is an error and does not yield an empty list.
    EXPECT_THROW((void)Helper()->GetParameters(row, {}, OperationType::None), Lumapak::Core::InvalidDataError);
}

} // namespace
