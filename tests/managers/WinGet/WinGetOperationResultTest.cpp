// The verdicts of winget's exit codes and output, the overrides they leave for the next attempt,
// the retry sequences run through the engine against the stand-in, and the output tests.

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "WinGetOperationSupport.h"
#include "WinGetTranscripts.h"

#include <gtest/gtest.h>

// The rule table leaves the trailing columns of most rows at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace WinGetTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Enums::OperationStatus;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Operations::UninstallPackageOperation;
using Lumapak::PackageEngine::Operations::UpdatePackageOperation;
using Lumapak::PackageEngine::Operations::WinGetOperationServices;
using Lumapak::PackageEngine::WinGet::WinGetUpgradeBookkeeping;
using V = OperationVeredict;
using O = OperationType;

// The overrides the rules read and write.
struct Flags {
    // Unset is a state of its own, not another way to say false: a refused elevation moves Admin
    // from unset to false and retries, but finding it already false ends in failure.
    std::optional<bool> Admin;
    std::optional<bool> SpecifyVersion;
    bool Drop = false;
    bool LocalId = false;
    // Comparing memberwise lets one EXPECT_EQ cover all the overrides, so a rule that changes an
    // unrelated one fails its case as well.
    bool operator==(const Flags&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The optional
// overrides print as three words, because unset and false lead to different verdicts.
void PrintTo(const Flags& f, std::ostream* out) {
    const auto text = [](const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "unset"; };
    *out << "{Admin=" << text(f.Admin) << " SpecifyVersion=" << text(f.SpecifyVersion) << " Drop=" << f.Drop
         << " LocalId=" << f.LocalId << "}";
}

// The order must follow the fields of Flags. The first two share a type, as do the last two, so a
// swap would compile and quietly compare the wrong overrides.
Flags FlagsOf(const Package& row) {
    const auto& o = row.Overrides();
    return {o.RunAsAdministrator, o.WG_SpecifyVersion, o.WG_DropArchAndScope, o.WG_UseLocalId};
}

// Each value is one bit, so a case can join several with |: KnownLocalId | Brokered is 2 | 4 = 6,
// and the test checks each bit by itself.
enum Setup : unsigned {
    None = 0,
    // The row's scope override is "user", so the not-applicable retry has constraints to drop.
    UserScope = 1,
    // The COM cache knows a local identifier for the row.
    KnownLocalId = 2,
    // Operations go through the agent broker.
    Brokered = 4,
    // The process is elevated.
    Elevated = 8,
};

// One rule, seen from both sides: the overrides before the exit code is judged, and the verdict
// and overrides after it. Code is unsigned so that the values can be written in hexadecimal; the
// test casts it to the signed type that GetResult takes.
struct VerdictCase {
    const char* Name;
    std::uint32_t Code;
    O Operation;
    unsigned Setup;
    Flags Before;
    V Verdict;
    Flags After;
    // The warning the rule logs, or "".
    std::string Warning;
    // The installer hosts are recorded; the update counts as done (and the attempts entry reads).
    bool Recorded = false;
    // Independent of Recorded: AlreadyInstalledCountsTheUpdate marks the package as upgraded
    // without recording hosts, as that attempt installed nothing.
    bool Done = false;
    // The stored text is a count, a newline and the target version. A successful update leaves
    // "1\n2.0", while hiding the update writes "3\n2.0" in one go. Empty means no entry, as after
    // the restart cases, which count as done without counting an attempt.
    std::string Attempts;
};

// Shows the case by its name in GoogleTest's messages instead of a dump of its bytes.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.Name; }

class WinGetVerdictTest : public WinGetOperationFixture, public testing::WithParamInterface<VerdictCase> {};

// Drives one exit code through GetResult with empty output, so the code, the operation and the
// overrides decide alone. It then checks each trace a verdict can leave: overrides, warnings,
// recorded hosts and the two bookkeeping settings.
TEST_P(WinGetVerdictTest, TheExitCodeGivesTheVerdictAndTheNextAttemptsOverrides) {
    const auto& c = GetParam();
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    if (c.Setup & UserScope) {
        row->Overrides().Scope = "user";
    }
    if (c.Setup & KnownLocalId) {
        targets_->LocalIds["Vendor.Tool"] = "ARP\\Machine\\X64\\Vendor Tool";
    }
    if (c.Setup & Brokered) {
        Settings::Set(Settings::K::UseAgentBroker, true);
    }
    // All four overrides are written, even when Before is empty, so the row starts in exactly the
    // state the case names. This has to precede GetParameters, which builds the attempt from the
    // row.
    row->Overrides().RunAsAdministrator = c.Before.Admin;
    row->Overrides().WG_SpecifyVersion = c.Before.SpecifyVersion;
    row->Overrides().WG_DropArchAndScope = c.Before.Drop;
    row->Overrides().WG_UseLocalId = c.Before.LocalId;
    const InstallOptions options;
    (void)Helper()->GetParameters(row, options, c.Operation);
    // The process becomes elevated only after GetParameters has run, so the elevation can affect
    // the verdict but not the building of the command line. ElevationNotAllowedWhileElevatedFails
    // relies on it: an unelevated retry is no use when the process itself is elevated.
    if (c.Setup & Elevated) {
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = true;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    // Taken after the whole setup, so that only warnings logged while judging the result are
    // compared.
    const auto lines = VkzTest::LogTexts(3).size();

    EXPECT_EQ(Helper()->GetResult(row, c.Operation, {}, static_cast<std::int32_t>(c.Code), options, false), c.Verdict);
    // The token facts are global, so they are put back straight after the call they are meant for;
    // the EXPECT above does not return early on a mismatch.
    Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
    EXPECT_EQ(FlagsOf(*row), c.After);
    const auto warnings = VkzTest::LogTexts(3);
    const Strings added(warnings.begin() + static_cast<std::ptrdiff_t>(lines), warnings.end());
    EXPECT_EQ(added, c.Warning.empty() ? Strings{} : Strings{c.Warning});
    EXPECT_EQ(recorded_.size(), c.Recorded ? 1U : 0U);
    // This setting and the attempts are keyed by the identifier in its original case, unlike the
    // installer hosts, whose keys are lower-cased.
    const auto done = Settings::getDictionary(Settings::K::WinGetAlreadyUpgradedPackages);
    EXPECT_EQ(done && done->contains("Vendor.Tool"), c.Done);
    const auto attempts = Settings::getDictionary(Settings::K::WinGetUpgradeAttempts);
    // A missing dictionary and a missing key both read as "", so a case that leaves Attempts out
    // also asserts that no attempt was stored. at() is reached only once contains() has succeeded.
    EXPECT_EQ(attempts && attempts->contains("Vendor.Tool") ? attempts->at("Vendor.Tool") : "", c.Attempts);
    // Every interpretation takes the pending trust back.
    EXPECT_EQ(WinGetPkgOperationHelper::PeekPendingInstallerTrust(row), std::nullopt);
}

// Must stay ahead of kVerdictCases in the same file: the table copies the string while it is being
// initialised, and that order is only guaranteed within one file.
const std::string kNotApplicableAtAll =
    "Update for Vendor.Tool is not applicable to this system, even without scope/architecture constraints";
// Names the operation being retried and the identifier that the KnownLocalId setup registers, so
// it has to change along with either.
const std::string kToLocalId = "WinGet found no installed package matching Vendor.Tool; retrying the Uninstall against "
                               "the local identifier ARP\\Machine\\X64\\Vendor Tool";

// Retries end because each AutoRetry row changes an override, and the same code with that override
// already in place is a Failure. For 0x8A150017 on an uninstall, SpecifyVersion goes from unset to
// false and the attempt is repeated; if it was false already, the verdict is Failure. With the
// local identifier the second failure also clears the flag, so a later attempt starts from the
// catalog identifier. A new retry rule needs both rows. The operation counts too: 0x8A150030
// retries an uninstall but fails an install.
const VerdictCase kVerdictCases[] = {
    {"RestartAfterUninstall", 0x8A150109, O::Uninstall, None, {}, V::RestartRequired, {}, ""},
    {"RestartAfterUpdateRecordsTheHosts", 0x8A150109, O::Update, None, {}, V::RestartRequired, {}, "", true, true, ""},
    {"RestartForInstallRecordsNoHosts", 0x8A15010B, O::Install, None, {}, V::RestartRequired, {}, "", false, true, ""},
    {"CanceledByTheUser", 0x8A150005, O::Install, None, {}, V::Canceled, {}, ""},
    {"InstallCanceled", 0x8A150077, O::Update, None, {}, V::Canceled, {}, ""},
    {"AbortedByTheUser", 0x8A15010C, O::Uninstall, None, {}, V::Canceled, {}, ""},
    {"SeveralVersionsRetryTheUninstallWithoutVersion",
     0x8A150017,
     O::Uninstall,
     None,
     {},
     V::AutoRetry,
     {std::nullopt, false},
     ""},
    {"SeveralVersionsAgainFail",
     0x8A150017,
     O::Uninstall,
     None,
     {std::nullopt, false},
     V::Failure,
     {std::nullopt, false},
     ""},
    {"SeveralVersionsOfAnUpdateFail", 0x8A150017, O::Update, None, {}, V::Failure, {}, ""},
    {"HashMismatch", 0x8A150011, O::Install, None, {}, V::Failure, {}, ""},
    {"RefusedByThePublisherHidesTheUpdate",
     0x8A150114,
     O::Update,
     None,
     {},
     V::Failure,
     {},
     "WinGet refuses to update Vendor.Tool: its manifest says it must be updated another way; hiding the update to "
     "2.0 until a newer version is available",
     false,
     false,
     "3\n2.0"},
    {"RefusedByThePublisherOnInstall", 0x8A150114, O::Install, None, {}, V::Failure, {}, ""},
    {"NotApplicableRetriesWithoutTheScope",
     0x8A15002B,
     O::Update,
     UserScope,
     {},
     V::AutoRetry,
     {std::nullopt, std::nullopt, true},
     "Update for Vendor.Tool reported as not applicable; retrying without the scope/architecture constraints"},
    {"NotApplicableWithoutConstraintsIsSuppressed",
     0x8A15002B,
     O::Update,
     UserScope,
     {std::nullopt, std::nullopt, true},
     V::Failure,
     {std::nullopt, std::nullopt, true},
     kNotApplicableAtAll,
     false,
     false,
     "3\n2.0"},
    {"NotApplicableInstall", 0x8A15002B, O::Install, None, {}, V::Failure, {}, kNotApplicableAtAll},
    {"SuccessOfAnInstallRecordsTheHosts", 0, O::Install, None, {}, V::Success, {}, "", true, true, ""},
    {"SuccessOfAnUpdateCountsAnAttempt", 0, O::Update, None, {}, V::Success, {}, "", true, true, "1\n2.0"},
    {"SuccessOfAnUninstallKeepsNoRecord", 0, O::Uninstall, None, {}, V::Success, {}, ""},
    {"AlreadyInstalledCountsTheUpdate", 0x8A15004F, O::Update, None, {}, V::Success, {}, "", false, true, "1\n2.0"},
    {"DowngradeRefusedOnInstall", 0x8A15010E, O::Install, None, {}, V::Success, {}, "", false, true, ""},
    {"AlreadyRemovedUninstall", 0x8A15010D, O::Uninstall, None, {}, V::Success, {}, ""},
    {"ElevationNotAllowedRetriesUnelevated", 0x8A150056, O::Install, None, {}, V::AutoRetry, {false}, ""},
    {"ElevationNotAllowedWhileElevatedFails", 0x8A150056, O::Install, Elevated, {}, V::Failure, {}, ""},
    {"ElevationNotAllowedAgainFails", 0x8A150056, O::Install, None, {false}, V::Failure, {false}, ""},
    {"PackageNeedsAdministratorRights", 0x80073D28, O::Update, None, {}, V::AutoRetry, {true}, ""},
    {"InstallerNeedsAdministratorRights", 0x8A150019, O::Install, None, {false}, V::AutoRetry, {true}, ""},
    {"InstallerNeedsThemAgainFails", 0x8A150019, O::Install, None, {true}, V::Failure, {true}, ""},
    {"UninstallNeedsAdministratorRights", 0x8A150030, O::Uninstall, None, {}, V::AutoRetry, {true}, ""},
    {"ThatCodeOnInstallFails", 0x8A150030, O::Install, None, {}, V::Failure, {}, ""},
    {"NoInstalledPackageRetriesByTheLocalIdentifier",
     0x8A150014,
     O::Uninstall,
     KnownLocalId,
     {},
     V::AutoRetry,
     {std::nullopt, std::nullopt, false, true},
     kToLocalId},
    {"NoInstalledPackageByTheLocalIdentifierEither",
     0x8A150014,
     O::Update,
     KnownLocalId,
     {std::nullopt, std::nullopt, false, true},
     V::Failure,
     {},
     "WinGet found no installed package matching the local identifier of Vendor.Tool either; the next attempt will "
     "select the package by its catalog identifier again"},
    {"NoInstalledPackageWithoutALocalIdentifier", 0x8A150014, O::Update, None, {}, V::Failure, {}, ""},
    {"NoInstalledPackageWhileBrokered", 0x8A150014, O::Uninstall, KnownLocalId | Brokered, {}, V::Failure, {}, ""},
    {"NoInstalledPackageOnInstall", 0x8A150014, O::Install, KnownLocalId, {}, V::Failure, {}, ""},
    {"AnyOtherCode", 0x80070005, O::Install, None, {}, V::Failure, {}, ""},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, WinGetVerdictTest, testing::ValuesIn(kVerdictCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// An update's arguments of winget.exe, or of the core executable, with `middle` after the selector
// and source.
Strings UpdateArguments(const Strings& middle, bool core = false) {
    // The calls are later compared as whole lists, so the order matters as much as the contents.
    // With {"--silent"} and winget.exe, the result ends in --disable-interactivity --silent
    // --include-unknown --accept-package-agreements --force.
    Strings arguments{"update", "--id", "Vendor.Tool", "--exact", "--source", "winget"};
    // The core executable is called without the agreement, interactivity and force switches. With
    // {"--silent"} its list is just the selector, the source, --silent and --include-unknown.
    if (!core) {
        arguments.insert(arguments.end(), {"--accept-source-agreements", "--disable-interactivity"});
    }
    arguments.insert(arguments.end(), middle.begin(), middle.end());
    arguments.emplace_back("--include-unknown");
    if (!core) {
        arguments.insert(arguments.end(), {"--accept-package-agreements", "--force"});
    }
    return arguments;
}

// Recheck is the answer the fixture holds ready, and Rechecks is how often it may be asked for.
// Transient and Suppressed are the two possible fates of the update, kept or hidden; both are
// false when neither applies.
struct NotApplicableCase {
    const char* Name;
    bool Core;
    std::uint32_t Code;
    const char* Transcript;
    WinGetOperationFollowUps::RecheckAnswer Recheck;
    std::size_t Rechecks;
    bool Transient;
    bool Suppressed;
};

void PrintTo(const NotApplicableCase& c, std::ostream* out) { *out << c.Name; }

class WinGetNotApplicableTest : public WinGetOperationFixture, public testing::WithParamInterface<NotApplicableCase> {};

// Runs a whole update through the engine: the first attempt with the scope, the automatic retry
// without it, and then whatever follows the final failure. The verdict table covers single steps;
// this shows that they join up.
TEST_P(WinGetNotApplicableTest, AnUpdateRetriesWithoutItsScopeThenIsKeptOrHidden) {
    const auto& c = GetParam();
    // The cases that expect no re-check still set an answer, and one that would lead elsewhere:
    // winget's own code is paired with TransientFailure, yet the update must be hidden.
    recheckAnswer_ = c.Recheck;
    Start(c.Core);
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    // Gives the first attempt a constraint to drop. Without one there would be nothing to relax
    // and so no second attempt.
    row->Overrides().Scope = "user";
    const auto withScope = UpdateArguments({"--scope", "user", "--silent"}, c.Core);
    const auto without = UpdateArguments({"--silent"}, c.Core);
    // Both attempts get the same output and exit code, so it is the changed override, not a
    // changed answer, that makes the second failure final.
    standin_.Add(Answer(withScope, TranscriptText(c.Transcript), "", Hr(c.Code)));
    standin_.Add(Answer(without, TranscriptText(c.Transcript), "", Hr(c.Code)));

    EXPECT_EQ(Run<UpdatePackageOperation>(row), OperationStatus::Failed);
    // Equality with exactly these two calls also shows that the retry stops: a third attempt would
    // make the list longer.
    EXPECT_EQ(OperationCalls(), (std::vector<Strings>{withScope, without}));
    EXPECT_EQ(rechecks_.size(), c.Rechecks);
    // Tells a kept update from a hidden one. The operation itself ends as Failed in either case,
    // so its status cannot show the difference.
    EXPECT_EQ(WinGetOperationServices::Current().IsUncheckedNotApplicableUpdate(*row), c.Transient);
    EXPECT_EQ(WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(*row), c.Suppressed);
}

using Answer_ = WinGetOperationFollowUps::RecheckAnswer;

// For the core executable, the transcript reports the missing upgrade even when the exit code is
// 0, and the re-check then decides: TransientFailure and SourcesIncomplete keep the update,
// NoUpgrade hides it. Winget's own 0x8A15002B is taken at its word and hides the update with no
// re-check. The same code with the install technology message does neither, because an upgrade
// does exist but cannot replace the installed kind.
const NotApplicableCase kNotApplicableCases[] = {
    {"AStillOfferedUpgradeIsTransient", true, 0, "upgrade-no-applicable-en.txt", Answer_::TransientFailure, 1, true,
     false},
    {"UnreadSourcesKeepTheUpdate", true, 1, "upgrade-no-applicable-en.txt", Answer_::SourcesIncomplete, 1, true, false},
    {"ACleanNoUpgradeHidesIt", true, 0, "upgrade-no-applicable-en.txt", Answer_::NoUpgrade, 1, false, true},
    {"WingetsOwnNotApplicableCodeHidesWithoutARecheck", false, 0x8A15002B, "upgrade-no-applicable-en.txt",
     Answer_::TransientFailure, 0, false, true},
    {"AnotherInstallTechnologyNeitherRechecksNorHides", false, 0x8A15002B, "upgrade-install-technology-ko.txt",
     Answer_::NoUpgrade, 0, false, false},
};

INSTANTIATE_TEST_SUITE_P(Sequences, WinGetNotApplicableTest, testing::ValuesIn(kNotApplicableCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// Follows the flag through a full run: the first failure sets WG_UseLocalId and retries, the
// second clears it and gives up.
TEST_F(WinGetOperationFixture, AnUpdateFallsBackToTheLocalIdentifierAndBack) {
    targets_->LocalIds["Vendor.Tool"] = "ARP\\User\\X64\\Vendor Tool";
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    const auto catalog = UpdateArguments({"--silent"});
    // Differs from the catalog call in the identifier alone; --source winget stays. It is written
    // out because UpdateArguments always puts in Vendor.Tool.
    const Strings local{"update",
                        "--id",
                        "ARP\\User\\X64\\Vendor Tool",
                        "--exact",
                        "--source",
                        "winget",
                        "--accept-source-agreements",
                        "--disable-interactivity",
                        "--silent",
                        "--include-unknown",
                        "--accept-package-agreements",
                        "--force"};
    // The same exit code gets two verdicts: AutoRetry while the row is selected by its catalog
    // identifier, Failure once the local one has been tried.
    standin_.Add(Answer(catalog, TranscriptText("no-installed-package-en.txt"), "", Hr(0x8A150014)));
    standin_.Add(Answer(local, TranscriptText("no-installed-package-en.txt"), "", Hr(0x8A150014)));

    EXPECT_EQ(Run<UpdatePackageOperation>(row), OperationStatus::Failed);
    EXPECT_EQ(OperationCalls(), (std::vector<Strings>{catalog, local}));
    // Were the flag left set, the next update would start with an identifier that winget has just
    // failed to find.
    EXPECT_FALSE(row->Overrides().WG_UseLocalId);
}

// The first uninstall names version 1.0 and is told that several versions are installed. The retry
// leaves out only --version, and its success becomes the result of the whole operation.
TEST_F(WinGetOperationFixture, AnUninstallOfSeveralVersionsRetriesWithoutTheVersion) {
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0");
    const Strings head{"uninstall",
                       "--id",
                       "Vendor.Tool",
                       "--exact",
                       "--source",
                       "winget",
                       "--accept-source-agreements",
                       "--disable-interactivity"};
    // Both calls start from the same head, so the version pair is the one thing that can differ
    // between them.
    Strings withVersion = head;
    withVersion.insert(withVersion.end(), {"--version", "1.0", "--silent"});
    Strings without = head;
    without.emplace_back("--silent");
    standin_.Add(Answer(withVersion, TranscriptText("uninstall-multiple-versions-en.txt"), "", Hr(0x8A150017)));
    standin_.Add(Answer(without, "Successfully uninstalled\r\n"));

    EXPECT_EQ(Run<UninstallPackageOperation>(row), OperationStatus::Succeeded);
    EXPECT_EQ(OperationCalls(), (std::vector<Strings>{withVersion, without}));
}

// The row has 1.0 installed while the options ask for 2.0, so the recorded version shows that the
// request is what counts.
TEST_F(WinGetOperationFixture, ASuccessfulInstallRecordsWhatWasAskedFor) {
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "1.0");
    InstallOptions options;
    options.Set(InstallOptions::Text::Version, "2.0");
    options.Set(InstallOptions::Text::Architecture, "x64");
    options.VersionIsExplicit = true;
    standin_.Add(Answer({"install", "--id", "Vendor.Tool", "--exact", "--source", "winget",
                         "--accept-source-agreements", "--disable-interactivity", "--version", "2.0", "--silent",
                         "--accept-package-agreements", "--force", "--architecture", "x64"},
                        TranscriptText("install-success-en.txt")));
    // Unconfirmed: the reference back end never lists the new installation.
    EXPECT_EQ(Run<Lumapak::PackageEngine::Operations::InstallPackageOperation>(row, options),
              OperationStatus::Unconfirmed);
    // The options name no scope, and the record keeps that as std::nullopt rather than filling in
    // a default. Comparing the whole list also shows that the install is recorded exactly once.
    EXPECT_EQ(recorded_, (std::vector<Trust>{{"2.0", std::nullopt, "x64"}}));
}

// Covers the localised forms of one winget message, which has to be recognised by its text because
// it can arrive with the same exit code as a plain "not applicable". The English entry is in
// capitals to show that case is ignored.
TEST(WinGetOutputTest, EachInstallTechnologySentenceIsRecognisedInsideALine) {
    const Strings sentences{
        "INSTALL TECHNOLOGY IS DIFFERENT",
        "Die Installationstechnologie der angegebenen neueren Version unterscheidet sich von der aktuell installierten "
        "Version",
        "La tecnología de instalación de la versión más reciente especificada es diferente de la versión actual "
        "instalada",
        "La technologie d’installation de la version la plus récente spécifiée est différente de la version actuelle "
        "installée",
        "La tecnologia di installazione della versione più recente specificata è diversa dalla versione corrente "
        "installata",
        "指定された新しいバージョンのインストール テクノロジが、現在インストールされているバージョンと異なります",
        "지정된 최신 버전의 설치 기술이 현재 설치된 버전과 다릅니다",
        "A tecnologia de instalação da versão mais recente especificada é diferente da versão atual instalada",
        "Указанная технология установки более новой версии отличается от текущей установленной версии",
        "指定的较新版本的安装技术与当前安装的版本不同",
        "指定之較新版本的安裝技術與目前安裝的版本不同",
    };
    for (const auto& sentence : sentences) {
        // The indent, the final full stop and the unrelated first line make sure that the sentence
        // is searched for within each line, not compared with a whole line or with the first one
        // only.
        EXPECT_TRUE(WinGetOperationResults::ReportedDifferentInstallTechnology({"Found", "  " + sentence + "."}))
            << sentence;
    }
    // Shares the words "install technology" and "newer version" with the real message but says the
    // opposite, so matching on keywords alone would fail here.
    EXPECT_FALSE(WinGetOperationResults::ReportedDifferentInstallTechnology(
        {"The install technology of the newer version is the same"}));
}

// The same line and code are judged for the core executable and for winget.exe, since the two do
// not give a text the same weight.
struct LineCase {
    const char* Line;
    std::uint32_t Code;
    bool NotApplicableForCore;
    bool NotApplicableForWinget;
    bool NoCandidate;
};

// With exit code 0 the text counts only for the core: "No applicable upgrade found." gives true
// for the core and false for winget.exe. The code 0x8A15002B is enough for both, even beside
// "Successfully installed". The no-candidate check is narrower: it wants the upgrade sentence and
// turns false once that code is present, while the installer sentence never satisfies it.
TEST(WinGetOutputTest, NotApplicableAndNoCandidateLines) {
    const LineCase cases[] = {
        {"No applicable upgrade found.", 0, true, false, true},
        {"no applicable installer found", 0, true, false, false},
        {"No applicable upgrade found.", 0x8A15002B, true, true, false},
        {"Successfully installed", 0x8A15002B, true, true, false},
        {"Successfully installed", 0, false, false, false},
    };
    for (const auto& c : cases) {
        const auto code = static_cast<std::int32_t>(c.Code);
        EXPECT_EQ(WinGetOperationResults::ReportedUpdateNotApplicable({c.Line}, code, true), c.NotApplicableForCore)
            << c.Line << " " << c.Code;
        EXPECT_EQ(WinGetOperationResults::ReportedUpdateNotApplicable({c.Line}, code, false), c.NotApplicableForWinget)
            << c.Line << " " << c.Code;
        EXPECT_EQ(WinGetOperationResults::ReportedNoUpgradeCandidate({c.Line}, code), c.NoCandidate)
            << c.Line << " " << c.Code;
    }
}

// The core can exit with 0 although it upgraded nothing. Taking that as success would record hosts
// and mark the package as upgraded, so the output has to overrule the code.
TEST_F(WinGetOperationFixture, TheCoreExecutablesZeroWithNoUpgradeIsNeverASuccess) {
    Start(true);
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    (void)Helper()->GetParameters(row, {}, O::Update);
    // The row has no scope override, so there is no constraint to drop and the verdict is Failure
    // at once instead of AutoRetry.
    EXPECT_EQ(Helper()->GetResult(row, O::Update,
                                  Lumapak::Core::Text::SplitOutputLines(TranscriptText("upgrade-no-applicable-en.txt")),
                                  0, {}, false),
              V::Failure);
    EXPECT_TRUE(recorded_.empty());
    EXPECT_TRUE(WinGetUpgradeBookkeeping::IsStuckUpgradeLoop(*row));
}

// Checks the questions asked about a failure after its verdict: how to explain it, whether the
// publisher refused the update, and whether a running application was in the way.
TEST_F(WinGetOperationFixture, ThePublishersRefusalIsExplainedAndRunningApplicationsAreTold) {
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    // The value does not fit a positive std::int32_t, so the cast makes it negative, the form in
    // which these helpers take exit codes.
    const auto refused = static_cast<std::int32_t>(0x8A150114u);
    // The message for the user has the display name "Vendor Tool", whereas the logged warning for
    // the same refusal has the identifier.
    EXPECT_EQ(Helper()->GetFailureExplanation(row, O::Update, {}, refused, {}),
              "WinGet cannot update Vendor Tool. Its publisher requires updating it another way, for example from "
              "within the app itself");
    // The refusal concerns updating only, so the same code on an install gets no special
    // explanation.
    EXPECT_EQ(Helper()->GetFailureExplanation(row, O::Install, {}, refused, {}), std::nullopt);
    // The output is empty in both calls, so the exit code alone must be enough to recognise the
    // refusal.
    EXPECT_TRUE(Helper()->UpdateWasRefusedByPublisher({}, refused));
    EXPECT_FALSE(Helper()->UpdateWasRefusedByPublisher({}, 1));
    const auto& services = WinGetOperationServices::Current();
    EXPECT_TRUE(services.IsWinGetManager(*manager_));
    // The codes are matched one by one, not as a range: 0x8A150102 lies between the first two and
    // must not be reported as a running application.
    for (const std::uint32_t code : {0x8A150101u, 0x8A150103u, 0x8A150111u}) {
        EXPECT_TRUE(services.ReportedApplicationCurrentlyRunning(static_cast<std::int32_t>(code))) << code;
    }
    EXPECT_FALSE(services.ReportedApplicationCurrentlyRunning(static_cast<std::int32_t>(0x8A150102u)));
}

} // namespace
