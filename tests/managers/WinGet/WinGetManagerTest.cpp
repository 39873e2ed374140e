// The WinGet manager: the back end chosen from the executable, the COM API policy and the
// command-line tool preference (with the lines it logs), the forwarding to that back end, the
// proxy argument, and the virtual local sources.

#include "WinGetManagerSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"

#include <algorithm>
#include <map>

namespace WinGetTest {
namespace {

using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::WinGet::CliToolPreference;
using Lumapak::PackageEngine::WinGet::ComApiPolicy;
using Lumapak::PackageEngine::WinGet::LocalSourceKind;
using Lumapak::PackageEngine::WinGet::WinGetUpgradeBookkeeping;

// The warnings of the back-end choice, in the order they were logged.
std::vector<std::string> ChoiceWarnings() {
    static const std::vector<std::string> phrases = {"Using Tamsel CLI tool.", "COM API usage is disabled",
                                                     "Cannot instantiate",     "Native WinGet helper",
                                                     "WinGet will resort",     "InvalidOperationError"};
    std::vector<std::string> lines;
    for (const auto& text : VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn)) {
        if (std::any_of(phrases.begin(), phrases.end(),
                        [&](const std::string& phrase) { return text.find(phrase) != std::string::npos; })) {
            lines.push_back(text);
        }
    }
    return lines;
}

struct ChoiceCase {
    const char* name;
    std::optional<std::string> cliVariable;
    std::string cliSetting;
    std::optional<std::string> comVariable;
    std::string comSetting;
    // Whether the COM back end can be made; without it the platform's activation answers.
    bool nativeWorks = true;
    bool shipTamsel = false;
    BackEndKind expected = BackEndKind::Native;
    std::vector<std::string> warnings;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* Disabled = "WinGet COM API usage is disabled; using WinGetCliHelper().";
constexpr const char* Resort = "WinGet will resort to using WinGetCliHelper()";

class BackEndChoice : public WinGetFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(BackEndChoice, FollowsTheEnvironmentOverTheSettingAndLogsWhy) {
    const auto& c = GetParam();
    std::optional<VkzTest::ScopedEnv> cli;
    std::optional<VkzTest::ScopedEnv> com;
    if (c.cliVariable) {
        cli.emplace("LUMAPAK_WINGET_CLI", *c.cliVariable);
    }
    if (c.comVariable) {
        com.emplace("LUMAPAK_WINGET_COM", *c.comVariable);
    }
    Settings::SetValue(Settings::K::WinGetCliToolPreference, c.cliSetting);
    Settings::SetValue(Settings::K::WinGetComApiPolicy, c.comSetting);
    if (c.shipTamsel) {
        ShipTamsel();
    }
    auto manager = std::make_shared<WinGet>(ReferenceOptions(c.nativeWorks));
    manager->Initialize();

    ASSERT_TRUE(manager->IsReady());
    EXPECT_EQ(ActiveKind(), c.expected);
    EXPECT_EQ(ChoiceWarnings(), c.warnings);
    const bool tamsel = c.expected == BackEndKind::TamselCli;
    EXPECT_EQ(manager->UsesTamselExecutable(), tamsel);
    EXPECT_EQ(manager->CanUpdateToExactVersion(), !tamsel);
    const std::map<BackEndKind, std::string> helperLines = {
        {BackEndKind::Native, "Using Native WinGet helper (COM Api)\nActivation mode: Standard\n"
                              "Activation source: Reference"},
        {BackEndKind::WinGetCli, "Using WinGet CLI helper (CLI parsing)"},
        {BackEndKind::TamselCli, "Using Tamsel CLI helper (JSON parsing)"}};
    EXPECT_EQ(manager->Status()->Version,
              std::string(tamsel ? "Tamsel CLI Version: " : "System WinGet (CLI) Version: ") + StandinVersion + "\n" +
                  helperLines.at(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    WinGetManagerTest, BackEndChoice,
    ::testing::Values(
        ChoiceCase{"NothingSetCreatesTheComBackEnd", {}, "", {}, "", true, false, BackEndKind::Native, {}},
        ChoiceCase{"EnabledSettingCreatesTheComBackEnd", {}, "", {}, "Enabled", true, false, BackEndKind::Native, {}},
        ChoiceCase{"DisabledSettingUsesTheTextBackEnd",
                   {},
                   "",
                   {},
                   "disabled",
                   true,
                   false,
                   BackEndKind::WinGetCli,
                   {Disabled}},
        ChoiceCase{"HyphenatedBlankedDisabledInCapitalsStillDisables",
                   {},
                   "",
                   {},
                   "  Dis-Abled_ ",
                   true,
                   false,
                   BackEndKind::WinGetCli,
                   {Disabled}},
        ChoiceCase{"EnvironmentZeroOverridesAnEnabledSetting",
                   {},
                   "",
                   "0",
                   "enabled",
                   true,
                   false,
                   BackEndKind::WinGetCli,
                   {Disabled}},
        ChoiceCase{"BlankEnvironmentLeavesTheSettingToDecide",
                   {},
                   "",
                   "   ",
                   "off",
                   true,
                   false,
                   BackEndKind::WinGetCli,
                   {Disabled}},
        ChoiceCase{
            "EnvironmentOnOverridesADisabledSetting", {}, "", "on", "disabled", true, false, BackEndKind::Native, {}},
        ChoiceCase{"UnregisteredComClassFallsBackToTheTextBackEnd",
                   {},
                   "",
                   {},
                   "",
                   false,
                   false,
                   BackEndKind::WinGetCli,
                   {"Native WinGet helper is unavailable on this machine (0x80040154: Class not registered)", Resort}},
        ChoiceCase{"TamselPreferenceInAnyCaseUsesTheCoreExecutableWhateverThePolicy",
                   " TAMSEL ",
                   "winget",
                   {},
                   "enabled",
                   true,
                   true,
                   BackEndKind::TamselCli,
                   {"Using Tamsel CLI tool."}},
        ChoiceCase{"TamselSettingDecidesUnderABlankVariable",
                   "  ",
                   "tamsel",
                   {},
                   "disabled",
                   true,
                   true,
                   BackEndKind::TamselCli,
                   {"Using Tamsel CLI tool."}},
        ChoiceCase{
            "UnknownPreferenceIsDefaultAndWingetComesFirst", "choco", "", {}, "", true, true, BackEndKind::Native, {}},
        ChoiceCase{"WingetPreferenceNeverOffersTheCoreExecutable",
                   "winget",
                   "",
                   {},
                   "0",
                   true,
                   true,
                   BackEndKind::WinGetCli,
                   {Disabled}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WinGetFixture, AComBackEndThatFailsOtherwiseIsReportedInFullBeforeTheFallback) {
    auto options = ReferenceOptions();
    options.CreateNativeHelper = [](WinGet&, const std::filesystem::path&) -> std::shared_ptr<IWinGetManagerHelper> {
        throw Lumapak::Core::InvalidOperationError("catalog broke");
    };
    auto manager = std::make_shared<WinGet>(options);
    manager->Initialize();

    EXPECT_EQ(ActiveKind(), BackEndKind::WinGetCli);
    EXPECT_EQ(ChoiceWarnings(), (std::vector<std::string>{"Cannot instantiate Native WinGet Helper due to error: "
                                                          "catalog broke",
                                                          "InvalidOperationError: catalog broke", Resort}));
}

TEST(WinGetManagerTest, PreferenceAndPolicyWordsReadAsTheirValues) {
    const std::vector<std::pair<std::string, ComApiPolicy>> policies = {
        {"1", ComApiPolicy::Enabled},         {"TRUE", ComApiPolicy::Enabled},     {"en_able", ComApiPolicy::Enabled},
        {"false", ComApiPolicy::Disabled},    {"Disable", ComApiPolicy::Disabled}, {"default", ComApiPolicy::Default},
        {"sometimes", ComApiPolicy::Default}, {"", ComApiPolicy::Default}};
    for (const auto& [text, policy] : policies) {
        EXPECT_EQ(WinGet::ParseComApiPolicy(std::nullopt, text), policy) << text;
    }
    const std::vector<std::pair<std::string, CliToolPreference>> preferences = {{"Default", CliToolPreference::Default},
                                                                                {" WinGet ", CliToolPreference::WinGet},
                                                                                {"tamsel", CliToolPreference::Tamsel},
                                                                                {"tam sel", CliToolPreference::Default},
                                                                                {"", CliToolPreference::Default}};
    for (const auto& [text, preference] : preferences) {
        EXPECT_EQ(WinGet::ParseCliToolPreference(std::nullopt, text), preference) << text;
    }
}

TEST(WinGetManagerTest, PreferenceAndPolicyAskTheEnvironmentBeforeTheSetting) {
    std::map<std::string, std::string> environment = {{"LUMAPAK_WINGET_COM", " "}, {"LUMAPAK_WINGET_CLI", "Tamsel"}};
    std::vector<std::string> settingsAsked;
    WinGet::Options options;
    options.Environment = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(std::string(name));
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    };
    options.Setting = [&](Lumapak::Core::SettingsEngine::TextKey key) -> std::optional<std::string> {
        settingsAsked.push_back(key == Settings::K::WinGetComApiPolicy ? "com" : "cli");
        return key == Settings::K::WinGetComApiPolicy ? "disabled" : "winget";
    };
    const auto manager = std::make_shared<WinGet>(options);
    EXPECT_EQ(manager->GetComApiPolicy(), ComApiPolicy::Disabled);
    EXPECT_EQ(manager->GetCliToolPreference(), CliToolPreference::Tamsel);
    EXPECT_EQ(settingsAsked, std::vector<std::string>{"com"});
}

TEST_F(WinGetFixture, ListingsSourcesAndVersionsReachTheActiveBackEnd) {
    auto manager = std::make_shared<WinGet>(ReferenceOptions(true, [](ReferenceBackEnd& backEnd) {
        backEnd.Sources = {std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(backEnd.Manager(), "corp",
                                                                                             "https://feed.example/")};
    }));
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());
    const auto backEnd = ActiveReference();
    ASSERT_TRUE(backEnd);
    auto& reference = *backEnd;
    reference.Updates = {Row(manager, "Chocolatey.Chocolatey"), Row(manager, "chocolatey.chocolatey"),
                         Row(manager, "Git.Git")};
    reference.Found = {Row(manager, "Git.Git")};
    reference.Versions = {"2.0", "1.0"};

    std::vector<std::string> updates;
    for (const auto& row : manager->GetAvailableUpdates()) {
        updates.push_back(row->Id());
    }
    EXPECT_EQ(updates, (std::vector<std::string>{"chocolatey.chocolatey", "Git.Git"}));
    EXPECT_EQ(manager->FindPackages("git").size(), 1U);
    const auto sources = manager->SourcesHelper()->GetSources();
    ASSERT_EQ(sources.size(), 1U);
    EXPECT_EQ(sources[0]->Name(), "corp");
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(Row(manager, "Git.Git")), (std::vector<std::string>{"2.0", "1.0"}));
    const auto row = Row(manager, "Git.Git");
    Lumapak::PackageEngine::Packages::PackageDetails details(*row);
    manager->DetailsHelper()->GetDetails(details);
    const auto calls = reference.Calls();
    for (const std::string expected : {"updates", "search git", "sources", "versions Git.Git", "details"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
    }
}

TEST_F(WinGetFixture, TheBackEndLeavesTheSlotWithTheManagerThatChoseIt) {
    auto first = std::make_shared<WinGet>(ReferenceOptions());
    first->Initialize();
    auto second = std::make_shared<WinGet>(ReferenceOptions());
    second->Initialize();
    const auto chosenBySecond = WinGet::ActiveBackEnd();
    first.reset();
    EXPECT_EQ(WinGet::ActiveBackEnd(), chosenBySecond) << "the older manager's back end was replaced already";
    second.reset();
    EXPECT_EQ(WinGet::ActiveBackEnd(), nullptr);
}

TEST_F(WinGetFixture, WithoutWingetTheManagerIsNotFoundAndChoosesNoBackEnd) {
    SearchPath({root_.Path()});
    auto manager = std::make_shared<WinGet>();
    manager->Initialize();

    EXPECT_FALSE(manager->IsReady());
    EXPECT_FALSE(manager->Status()->Found);
    EXPECT_EQ(WinGet::ActiveBackEnd(), nullptr);
    // A listing without a back end fails as an incomplete listing, never with a crash.
    bool incomplete = false;
    EXPECT_TRUE(manager->GetInstalledPackages(incomplete).empty());
}

struct ProxyCase {
    const char* name;
    bool enabled;
    std::string address;
    bool authentication;
    std::string expected;
    bool warns = false;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyArgument : public WinGetFixture, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyArgument, CarriesSchemeHostAndPortOnly) {
    const auto& c = GetParam();
    Settings::Set(Settings::K::EnableProxy, c.enabled);
    Settings::SetValue(Settings::K::ProxyURL, c.address);
    Settings::Set(Settings::K::EnableProxyAuth, c.authentication);
    EXPECT_EQ(WinGet::GetProxyArgument(), c.expected);
    const auto warnings = VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Proxy is enabled, but WinGet does not support proxy authentication, so the proxy setting "
                         "will be ignored"),
              c.warns ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    WinGetManagerTest, ProxyArgument,
    ::testing::Values(
        ProxyCase{"Off", false, "http://proxy.example:8080", false, ""}, ProxyCase{"NoAddress", true, "", false, ""},
        ProxyCase{"TrailingSlashDropped", true, "http://proxy.example:8080/", false,
                  "--proxy http://proxy.example:8080"},
        ProxyCase{"WithoutPort", true, "https://proxy.example/", false, "--proxy https://proxy.example"},
        ProxyCase{"PasswordInTheAddressNeverReachesTheArgument", true, "http://alice:s3cret@proxy.example:3128/", false,
                  "--proxy http://proxy.example:3128"},
        ProxyCase{"PathLeftOut", true, "http://proxy.example:8080/route/", false, "--proxy http://proxy.example:8080"},
        ProxyCase{"AuthenticationWarnsAndGivesNothing", true, "http://proxy.example:8080", true, "", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WinGetFixture, TheCoreExecutableIsNeverGivenTheProxy) {
    Settings::Set(Settings::K::EnableProxy, true);
    Settings::SetValue(Settings::K::ProxyURL, "http://proxy.example:8080");
    VkzTest::ScopedEnv cli("LUMAPAK_WINGET_CLI", "tamsel");
    ShipTamsel();
    auto manager = std::make_shared<WinGet>(ReferenceOptions());
    manager->Initialize();
    ASSERT_TRUE(manager->UsesTamselExecutable());
    EXPECT_EQ(manager->GetCliToolProxyArgument(), "");
}

TEST_F(WinGetFixture, CapabilitiesAndPropertiesDescribeTheWindowsPackageManager) {
    const auto manager = std::make_shared<WinGet>(ReferenceOptions());
    Lumapak::PackageEngine::Managers::ManagerCapabilities expected;
    expected.SupportsCustomVersions = true;
    expected.SupportsCustomSources = true;
    expected.SupportsCustomPackageIcons = true;
    expected.CanListDependencies = true;
    expected.SupportsCustomScopes = true;
    expected.SupportsCustomArchitectures = true;
    expected.SupportedCustomArchitectures = {"x86", "x64", "arm64"};
    expected.CanUninstallBeforeUpdate = true;
    expected.CanSearchWithEmptyQuery = true;
    expected.UpdateHonorsVersion = false;
    expected.KnowsSourcePackageCount = false;
    EXPECT_EQ(manager->Capabilities(), expected);

    const auto properties = manager->Properties();
    EXPECT_EQ(properties.Id, "winget");
    EXPECT_EQ(properties.Name, "Winget");
    EXPECT_EQ(properties.DisplayName, "WinGet");
    EXPECT_EQ(properties.Description, "Microsoft's official package manager. Full of well-known and verified "
                                      "packages<br>Contains: <b>General Software, Microsoft Store apps</b>");
    EXPECT_EQ(properties.IconId, "winget_color");
    EXPECT_EQ(properties.IconGlyph, 0xE940);
    EXPECT_EQ(properties.ExecutableName, "winget.exe");
    EXPECT_EQ((std::vector<std::string>{properties.InstallVerb, properties.UpdateVerb, properties.UninstallVerb}),
              (std::vector<std::string>{"install", "update", "uninstall"}));
    EXPECT_EQ(properties.DocumentationAnchor, "PACKAGE_MANAGERS.md#winget");
    std::vector<std::pair<std::string, std::string>> known;
    for (const auto& source : properties.KnownSources) {
        known.emplace_back(source->Name(), source->Url());
        EXPECT_FALSE(source->IsVirtual());
        EXPECT_EQ(source->UpdateDate(), "");
    }
    EXPECT_EQ(known, (std::vector<std::pair<std::string, std::string>>{
                         {"winget", std::string(WinGet::CommunitySourceAddress)},
                         {"winget-fonts", std::string(WinGet::FontsSourceAddress)},
                         {"msstore", std::string(WinGet::StoreSourceAddress)}}));
    ASSERT_TRUE(properties.DefaultSource);
    EXPECT_EQ(properties.DefaultSource->Name(), "winget");
    EXPECT_EQ(properties.DefaultSource->Url(), WinGet::CommunitySourceAddress);

    // Identifiers reach winget.exe as one quoted argument each, so blanks in them are allowed.
    EXPECT_TRUE(manager->IdentifiersAreQuotedOnCommandLine());
    // An update may name its version although the update does not honour the version option;
    // the core executable's upgrade cannot target one.
    EXPECT_TRUE(manager->CanUpdateToExactVersion());
    VkzTest::ScopedEnv cli("LUMAPAK_WINGET_CLI", "tamsel");
    ShipTamsel();
    manager->Initialize();
    ASSERT_TRUE(manager->UsesTamselExecutable());
    EXPECT_FALSE(manager->CanUpdateToExactVersion());
    EXPECT_EQ(manager->Capabilities(), expected) << "the core executable changes no capability";
}

TEST_F(WinGetFixture, OnlyAStuckUpgradeSuppressesAnUpdate) {
    const auto manager = std::make_shared<WinGet>(ReferenceOptions());
    const auto stuck = Row(manager, "Vendor.Stuck");
    const auto tried = Row(manager, "Vendor.Tried");
    const auto upgraded = Row(manager, "Vendor.Upgraded");
    for (int attempt = 0; attempt < 3; ++attempt) {
        WinGetUpgradeBookkeeping::RecordUpgradeAttempt("Vendor.Stuck", "2.0");
        WinGetUpgradeBookkeeping::RecordUpgradeAttempt("Vendor.Tried", "1.9");
    }
    WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*upgraded, false, "2.0");

    EXPECT_TRUE(manager->IsUpdateSuppressed(stuck));
    EXPECT_FALSE(manager->IsUpdateSuppressed(tried)) << "the attempts aimed at another version";
    EXPECT_FALSE(manager->IsUpdateSuppressed(nullptr));
    // The one-time hiding of an update just installed is the listing's, not this test's: it is
    // neither applied nor used up here.
    EXPECT_FALSE(manager->IsUpdateSuppressed(upgraded));
    EXPECT_TRUE(WinGetUpgradeBookkeeping::UpdateAlreadyInstalled(*upgraded));
}

struct LocalSourceCase {
    const char* identifier;
    LocalSourceKind local;
    std::optional<LocalSourceKind> launcher;
};

TEST(WinGetManagerTest, LocalIdentifiersClassifyIntoTheirVirtualSources) {
    using K = LocalSourceKind;
    const std::vector<LocalSourceCase> cases = {
        {"MSIX\\Microsoft.Paint_11.2_x64__8wekyb3d8bbwe", K::MicrosoftStore, std::nullopt},
        {"MSIX\\Steam App 10", K::MicrosoftStore, K::Steam},
        {"ARP\\Machine\\X64\\{1A2B3C4D-0000-1111-2222-333344445555}", K::LocalPc, std::nullopt},
        {"ARP\\User\\X64\\com.example.app", K::Android, std::nullopt},
        {"ARP\\User\\X64\\com.example", K::LocalPc, std::nullopt},
        {"ARP\\User\\X64\\com.Example.app", K::LocalPc, std::nullopt},
        {"ARP\\User\\X64\\com.exam\xE2\x80\xA6.app", K::Android, std::nullopt},
        {"ARP\\Machine\\X86\\Steam App 570", K::Steam, K::Steam},
        {"ARP\\Machine\\X86\\Steam App", K::Steam, K::Steam},
        {"ARP\\Machine\\X86\\Steam", K::Steam, std::nullopt},
        {"ARP\\Machine\\X86\\steam", K::LocalPc, std::nullopt},
        {"ARP\\Machine\\X86\\Uplay", K::Ubisoft, std::nullopt},
        {"ARP\\Machine\\X86\\Uplay Install 635", K::Ubisoft, K::Ubisoft},
        {"ARP\\Machine\\X86\\1207658924_is1", K::Gog, K::Gog},
        {"ARP\\Machine\\X86\\_is1", K::Gog, K::Gog},
        {"ARP\\Machine\\X86\\Tool_is1", K::LocalPc, std::nullopt},
        {"ARP\\Machine\\X64\\", K::LocalPc, std::nullopt},
        {"", K::LocalPc, std::nullopt},
    };
    auto manager = std::make_shared<WinGet>();
    for (const auto& c : cases) {
        EXPECT_EQ(manager->GetLocalSource(c.identifier)->Kind(), c.local) << c.identifier;
        const auto launcher = manager->GetLauncherGameSource(c.identifier);
        EXPECT_EQ(launcher ? std::optional(launcher->Kind()) : std::nullopt, c.launcher) << c.identifier;
    }
}

TEST(WinGetManagerTest, LocalSourcesAreVirtualAndLabelledWithTheirPlainNames) {
    auto manager = std::make_shared<WinGet>();
    std::vector<std::string> labels;
    for (const auto& source : manager->LocalSources()) {
        EXPECT_TRUE(source->IsVirtual());
        EXPECT_EQ(source->Label(), source->DisplayLabel());
        labels.push_back(source->DisplayLabel());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Local PC", "Android Subsystem", "Steam", "Ubisoft Connect", "GOG",
                                                "Microsoft Store"}));
}

} // namespace
} // namespace WinGetTest
