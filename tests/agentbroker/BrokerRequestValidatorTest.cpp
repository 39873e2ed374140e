// What the broker would refuse of a package operation, told to a German user.

#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"
#include "../engine/model/support/FakeManager.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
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
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::AgentBroker::BrokerRequestValidator;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using M = Vestrel::Ilvane::Policy::Api::ManagerName;
using Strings = std::vector<std::string>;

// One package operation as a table row describes it. The defaults form a WinGet install that draws
// no sentence, so a row names only what it changes and any sentence it gets comes from that
// change. Rows use designated initializers, which C++20 accepts only in declaration order: moving
// `options` above `operation`, for instance, would stop the rows that set both from compiling.
struct Request {
    // Decides which manager's rules apply. `PowerShell7` is a known name, while `PowerShell 7`
    // with a blank maps to no manager, and then even the id `-rf` draws no sentence.
    std::string managerName = "Winget";
    // The name the user reads in the sentences, independent of `managerName`: the row with manager
    // `PowerShell` expects its sentence to say `PowerShell 5.x`. A row that changes the manager
    // normally has to change this too, or its sentences would still speak of WinGet.
    std::string displayName = "WinGet";
    std::string id = "Contoso.App";
    std::string source = "winget";
    // Selects which options count. The version `--force` is refused for an install but ignored for
    // an update, and `arm32` is ignored for an uninstall.
    OperationType operation = OperationType::Install;
    // Edits a freshly constructed `InstallOptions` just before validation. Left empty, the options
    // keep their defaults.
    std::function<void(InstallOptions&)> options = nullptr;
    // Absent and blank both pass: a value of two spaces draws no sentence, so only a location with
    // visible text is held to the path rules.
    std::optional<std::string> installLocation = std::nullopt;
    // Arguments handed over beside the options. When absent, the list stored in the options is
    // checked instead, as the row with `CustomParameters_Install` and `--user` shows.
    std::optional<Strings> customParameters = std::nullopt;
    // Whether the manager says it quotes ids. For `Contoso App`, false gives the sentence about
    // being read as an option or split into several arguments. True gets past that check, and the
    // id then fails the character rule instead.
    bool quotedIdentifiers = false;
    OverridenInstallationOptions overrides = {};
};

// Builds the object graph a real operation would have (manager, source, package, options) from one
// `Request` and returns the validator's sentences unchanged, in the order they were added.
// Everything is created anew on each call, so rows can't influence each other through these
// objects.
Strings Validate(const Request& request) {
    const auto manager = std::make_shared<FakeManager>(request.managerName, request.managerName);
    // Must be set before validation, since the sentences quote the display name. The constructor
    // above receives only `managerName`.
    manager->MutableProperties().DisplayName = request.displayName;
    manager->SetIdentifiersQuoted(request.quotedIdentifiers);
    // The source is built from a reference to the manager, so the manager has to exist first and
    // outlive it. As locals are destroyed in reverse order, the declaration order here gives that.
    // The feed address is the same for all rows; only the source name varies.
    const auto source = std::make_shared<FakeSource>(*manager, request.source, "https://feed.example/v3");
    const auto row =
        std::make_shared<Package>("Contoso App", request.id, "1.0", "1.1", source, manager, request.overrides);
    InstallOptions options;
    // Calling an empty `std::function` throws `std::bad_function_call`, and many rows leave
    // `options` unset.
    if (request.options) {
        request.options(options);
    }
    // The location and the arguments are passed separately from `options`, still as optionals, so
    // the validator can tell "not given" from "given but blank".
    return BrokerRequestValidator::Validate(*row, options, request.operation, request.installLocation,
                                            request.customParameters);
}

// Prepares the process-wide state that `Validate` depends on: the grants, the interface language
// and the elevation setting. GoogleTest creates a new fixture object for each test, so `SetUp` and
// `TearDown` surround every `TEST_F` body.
class BrokerRequestValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Commands and arguments only reach a request where an administrator granted them.
        grants_.Grant(SecureSettings::K::AllowCLIArguments);
        grants_.Grant(SecureSettings::K::AllowPrePostOpCommand);
        // The expected sentences are German literals, so the language has to be loaded before the
        // first `Validate`. It isn't put back afterwards; a test outside this fixture that looks
        // at wording must load its own language, as the rules test at the end does.
        Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("de");
    }
    // Runs even when an expectation in the body failed. If `ProhibitElevation` stayed true, a
    // later test would see no elevation at all, and the rows expecting a sentence for
    // `RunAsAdministrator` would fail for no visible reason.
    void TearDown() override { Settings::Set(Settings::K::ProhibitElevation, false); }

private:
    VkzTest::SecureSettingsGrants grants_;
};

// The character list that ends two different sentences, the one for an install location and the
// one for a custom argument. It is compared as text, so the order and the single blanks between
// the characters have to match what the validator prints.
const std::string kUnsafeShown = "\" % ! ^ & | < >";

} // namespace

// Every check adds its sentence and the checks go on; a repeated sentence counts once.
TEST_F(BrokerRequestValidatorTest, EachStepAddsItsGermanSentenceInOrder) {
    // One row of the table: a request and the complete answer expected for it. An empty `issues`
    // is a real expectation, namely that nothing is refused.
    struct Case {
        const char* step;
        Request request;
        // Holds every sentence in the order the checks run, with repeats removed. The arguments
        // `--name=a%b`, `--silent`, `--name=a%b` and 513 times `x` give two entries: one for
        // `--name=a%b`, though it occurs twice, and one for the argument that is a byte over the
        // limit of 512.
        Strings issues;
    };
    // Rows with several sentences fix the order and show that checks continue after a refusal: for
    // Scoop, `a,b` with version `1.0,beta` yields the id sentence, the version characters, then
    // the refusal to choose a version at all. Other rows show where one check replaces another: an
    // id read as an option gets that sentence alone, not the character one as well. The length row
    // uses 257 characters, one past the limit of 256. New rows should change as few fields as
    // possible, because any extra sentence fails the comparison.
    const std::vector<Case> cases{
        {"a passing request", {}, {}},
        {"an unmapped manager checks nothing", {.managerName = "PowerShell 7", .id = "-rf"}, {}},
        {"an id read as an option skips the id rules",
         {.id = "-rf"},
         {"Die Paketkennung „-rf“ würde als Befehlszeilenoption gelesen oder in mehrere Argumente aufgeteilt."}},
        {"an id with a blank for a manager that does not quote it",
         {.id = "Contoso App"},
         {"Die Paketkennung „Contoso App“ würde als Befehlszeilenoption gelesen oder in mehrere Argumente "
          "aufgeteilt."}},
        {"a quoted id with a blank passes as an option, not as an id",
         {.id = "Contoso App", .quotedIdentifiers = true},
         {"Die Paketkennung „Contoso App“ enthält Zeichen, die der Vestrel Agent für Pakete von WinGet nicht "
          "annimmt."}},
        {"a version read as an option skips the version rules",
         {.options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "--force"); }},
         {"Die Version „--force“ würde als Befehlszeilenoption gelesen."}},
        {"only an install sends a version",
         {.operation = OperationType::Update,
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "--force"); }},
         {}},
        {"a shell reads the command line: the general id and version rules",
         {.managerName = "Scoop",
          .displayName = "Scoop",
          .id = "a,b",
          .source = "main",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "1.0,beta"); }},
         {"Die Paketkennung „a,b“ enthält Zeichen, die der Vestrel Agent für Pakete von Scoop nicht annimmt.",
          "Die Version „1.0,beta“ enthält Zeichen, die der Vestrel Agent für Pakete von Scoop nicht annimmt.",
          "Pakete von Scoop installieren mit dem Vestrel Agent immer die Version, die ihre Quelle bereitstellt; "
          "eine bestimmte Version kann nicht gewählt werden."}},
        {"the manager's own id rule",
         {.managerName = "Chocolatey", .displayName = "Chocolatey", .id = "Tool.NuPkg", .source = "community"},
         {"Die Chocolatey-Paketkennung „Tool.NuPkg“ wird vom Vestrel Agent nicht angenommen. Kennungen dürfen nur "
          "Buchstaben, Ziffern, Punkte, Bindestriche und Unterstriche enthalten und weder eine Paketdatei noch alle "
          "Pakete benennen."}},
        {"an id too long",
         {.id = std::string(257, 'a')},
         {"Die Paketkennung „" + std::string(257, 'a') +
          "“ ist länger, als der Vestrel Agent annimmt (höchstens 256 Bytes)."}},
        {"a batch-unsafe id character",
         {.id = "Contoso%App"},
         {"Die Paketkennung „Contoso%App“ enthält Zeichen, die der Vestrel Agent für Pakete von WinGet nicht "
          "annimmt."}},
        {"the source name",
         {.source = " winget"},
         {"Der Quellenname „ winget“ enthält Zeichen, die der Vestrel Agent für Pakete von WinGet nicht annimmt."}},
        {"pip has no source-name rule",
         {.managerName = "Pip", .displayName = "Pip", .id = "requests", .source = ""},
         {}},
        {"a version range",
         {.managerName = "Bun",
          .displayName = "Bun",
          .id = "left-pad",
          .source = "npm",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "^1.2.3"); }},
         {"Versionsbereiche wie „^1.2.3“ können für Pakete von Bun nicht an den Vestrel Agent gesendet werden. Wählen "
          "Sie stattdessen eine bestimmte Version."}},
        {"Windows PowerShell takes no version range",
         {.managerName = "PowerShell",
          .displayName = "PowerShell 5.x",
          .id = "PSReadLine",
          .source = "PSGallery",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "[1.0,2.0)"); }},
         {"Die Version „[1.0,2.0)“ enthält Zeichen, die der Vestrel Agent für Pakete von PowerShell 5.x nicht "
          "annimmt."}},
        {"PowerShell 7 takes a version range",
         {.managerName = "PowerShell7",
          .displayName = "PowerShell 7.x",
          .id = "PSReadLine",
          .source = "PSGallery",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Version, "[1.0,2.0)"); }},
         {}},
        {"arm32",
         {.options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Architecture, "ARM32"); }},
         {"Die Architektur arm32 kann über den Vestrel Agent nicht angefordert werden."}},
        {"an uninstall requests no architecture, so arm32 does not count",
         {.operation = OperationType::Uninstall,
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Text::Architecture, "arm32"); }},
         {}},
        {"unsupported options in their order, then the commands of an all-users run",
         {.managerName = "Cargo",
          .displayName = "Cargo",
          .id = "ripgrep",
          .source = "crates.io",
          .operation = OperationType::Update,
          .options =
              [](InstallOptions& o) {
                  // The options are set in the order apps, command, scope, but the expected
                  // sentence lists scope, apps, commands. The order therefore comes from the
                  // validator and not from the caller.
                  o.Set(InstallOptions::List::KillBeforeOperation, {"rg"});
                  // The pre-update command matches the row's `Update` operation. It counts twice:
                  // as an option Cargo doesn't support, and as a command in a run for all users.
                  o.Set(InstallOptions::Text::PreUpdateCommand, "echo before");
                  // The `machine` scope is both the first unsupported option and the reason for
                  // the second sentence. This row never asks for administrator rights, so the
                  // scope alone is enough to rule out commands.
                  o.Set(InstallOptions::Text::InstallationScope, "machine");
              }},
         {"Der Vestrel Agent unterstützt diese Optionen für Pakete von Cargo nicht: Installation für alle Benutzer, "
          "Schließen von Apps vor dem Vorgang, vorbereitende und nachbereitende Befehle.",
          "Vorbereitende und nachbereitende Befehle können über den Vestrel Agent nicht verwendet werden, wenn der "
          "Vorgang mit Administratorrechten oder für alle Benutzer ausgeführt wird. Entfernen Sie diese Befehle, oder "
          "schalten Sie „Als Administrator ausführen“ und den systemweiten Bereich aus."}},
        {"an uninstall never skips the hash check nor asks for a pre-release",
         {.managerName = "Npm",
          .displayName = "Npm",
          .id = "left-pad",
          .source = "npm",
          .operation = OperationType::Uninstall,
          .options =
              [](InstallOptions& o) {
                  // Both flags are stored although the operation is an uninstall. The empty result
                  // shows that a stored flag draws no sentence when the operation makes no use of
                  // it.
                  o.Set(InstallOptions::Flag::SkipHashCheck, true);
                  o.Set(InstallOptions::Flag::PreRelease, true);
              }},
         {}},
        {"an install location that is no plain local path",
         {.installLocation = "C:\\Tools\\..\\App"},
         {"Der Installationsort „C:\\Tools\\..\\App“ wird vom Vestrel Agent nicht angenommen. Verwenden Sie einen "
          "vollständigen Pfad auf einem lokalen Laufwerk, etwa C:\\Apps\\MyApp, ohne Abschnitte „.“ oder „..“, ohne "
          "Namen, die mit einem Punkt oder Leerzeichen enden, und ohne Sonderzeichen."}},
        {"a batch-unsafe install location",
         {.installLocation = "C:\\Apps\\A&B"},
         {"Der Installationsort „C:\\Apps\\A&B“ darf bei Verwendung des Vestrel Agent keines der folgenden Zeichen "
          "enthalten: " +
          kUnsafeShown}},
        {"a blank install location is not checked", {.installLocation = "  "}, {}},
        {"elevation for a manager that refuses it",
         {.managerName = "Pip",
          .displayName = "Pip",
          .id = "requests",
          .source = "pypi",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::Flag::RunAsAdministrator, true); }},
         {"Vorgänge von Pip können über den Vestrel Agent nicht mit Administratorrechten ausgeführt werden. "
          "Schalten Sie „Als Administrator ausführen“ für dieses Paket aus."}},
        {"commands of an elevated run",
         {.options =
              [](InstallOptions& o) {
                  // Elevation by itself is accepted for WinGet, as no sentence about it is
                  // expected here. Only its combination with a command is refused.
                  o.Set(InstallOptions::Flag::RunAsAdministrator, true);
                  // The next row sets the same command without elevation and passes, which pins
                  // the refusal to the combination.
                  o.Set(InstallOptions::Text::PostInstallCommand, "echo after");
              }},
         {"Vorbereitende und nachbereitende Befehle können über den Vestrel Agent nicht verwendet werden, wenn der "
          "Vorgang mit Administratorrechten oder für alle Benutzer ausgeführt wird. Entfernen Sie diese Befehle, oder "
          "schalten Sie „Als Administrator ausführen“ und den systemweiten Bereich aus."}},
        {"commands of a user run pass",
         {.options = [](InstallOptions& o) { o.Set(InstallOptions::Text::PostInstallCommand, "echo after"); }},
         {}},
        {"custom arguments for a manager that refuses them, blanks dropped",
         {.managerName = "Pip",
          .displayName = "Pip",
          .id = "requests",
          .source = "pypi",
          .customParameters = Strings{"--user", " ", "", "--quiet"}},
         {"Der Vestrel Agent nimmt für Pakete von Pip keine benutzerdefinierten Argumente an (--user --quiet). "
          "Entfernen Sie sie aus den Installationsoptionen dieses Pakets."}},
        {"the options' arguments when none are given",
         {.managerName = "Pip",
          .displayName = "Pip",
          .id = "requests",
          .source = "pypi",
          .options = [](InstallOptions& o) { o.Set(InstallOptions::List::CustomParameters_Install, {"--user"}); }},
         {"Der Vestrel Agent nimmt für Pakete von Pip keine benutzerdefinierten Argumente an (--user). Entfernen Sie "
          "sie aus den Installationsoptionen dieses Pakets."}},
        {"each argument checked, the same sentence once",
         {.customParameters = Strings{"--name=a%b", "--silent", "--name=a%b", std::string(513, 'x')}},
         {"Das benutzerdefinierte Argument „--name=a%b“ darf bei Verwendung des Vestrel Agent keines der folgenden "
          "Zeichen enthalten: " +
              kUnsafeShown,
          "Das benutzerdefinierte Argument „" + std::string(513, 'x') +
              "“ ist länger, als der Vestrel Agent annimmt (höchstens 512 Bytes)."}},
        {"a Scoop argument that selects every app",
         {.managerName = "Scoop",
          .displayName = "Scoop",
          .id = "git",
          .source = "main",
          .customParameters = Strings{"-ka"}},
         {"Das benutzerdefinierte Argument „-ka“ für Scoop wird vom Vestrel Agent nicht angenommen. Erlaubt sind nur "
          "einzelne Optionen, und keine, die alle Apps, die Architektur oder den globalen Bereich wählen."}},
    };
    for (const auto& c : cases) {
        // The trace lasts until the end of the loop body and adds the row's name to a failure;
        // otherwise all rows would report the same source line.
        SCOPED_TRACE(c.step);
        // Compares number, order and exact text of the sentences. `EXPECT_EQ` doesn't end the
        // test, so one wrong row still lets the remaining ones run.
        EXPECT_EQ(Validate(c.request), c.issues);
    }
}

// Repeats the Pip request that draws the elevation sentence in the table above, with only the
// setting changed. Getting no sentence here means the validator judges the elevation that would
// take effect, not the flag stored in the options.
TEST_F(BrokerRequestValidatorTest, ElevationProhibitedInTheSettingsIsNoElevation) {
    // Has to come before `Validate`, which is where the setting takes effect. `TearDown` switches
    // it off again.
    Settings::Set(Settings::K::ProhibitElevation, true);
    // The commas between the designators are harmless inside the macro because the parentheses of
    // the call enclose them. `Strings{}` is spelled out since a bare `{}` gives `EXPECT_EQ` no
    // type to compare with.
    EXPECT_EQ(Validate({.managerName = "Pip",
                        .displayName = "Pip",
                        .id = "requests",
                        .source = "pypi",
                        .options = [](InstallOptions& o) { o.Set(InstallOptions::Flag::RunAsAdministrator, true); }}),
              Strings{});
}

// Calls the static rule functions directly, without a package, options or grants, so it needs no
// fixture. Passing a single rule isn't the same as passing `Validate`: `CheckCustomParameter`
// accepts `--a=%b` for Pip, while the first test expects `Validate` to refuse custom arguments for
// Pip altogether.
TEST(BrokerRequestValidatorRules, NamesAndArgumentsFollowEachManagersRule) {
    using V = BrokerRequestValidator;
    // Needed before the table is built: the Bun row looks for a sentence starting with `Version
    // ranges`, and a fixture test that ran earlier in the process would have left German loaded.
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    struct Case {
        const char* what;
        // Normally whether the rule lets the value through. In the Bun row about a range it is
        // true although the version is refused, because that row asks which sentence comes first.
        bool accepted;
        // The `Is...` rules give this directly. The `Check...` rules return an optional sentence,
        // so `!` turns "no sentence" into accepted.
        bool actual;
    };
    // All rules run here, while the array is initialised, and the loop below only compares stored
    // results. Limits are tested from both sides where both matter: 100 characters pass for a
    // Chocolatey id and 101 don't; 18446744073709551615 fits a version part and the next number
    // doesn't. For Bun, `^` plus 200 digits breaks both the range and the length rule, and the
    // sentence must be the range one. Had there been no sentence, `value_or("")` would make that
    // row fail instead of throwing.
    const Case cases[] = {
        {"Chocolatey id", true, V::IsNuGetStylePackageId("git.install")},
        {"Chocolatey .NuPkg", false, V::IsNuGetStylePackageId("tool.NuPkg")},
        {"Chocolatey .config", false, V::IsNuGetStylePackageId("packages.config")},
        {"Chocolatey ALL", false, V::IsNuGetStylePackageId("ALL")},
        {"Chocolatey 100 characters", true, V::IsNuGetStylePackageId(std::string(100, 'a'))},
        {"Chocolatey 101 characters", false, V::IsNuGetStylePackageId(std::string(101, 'a'))},
        {"Chocolatey leading period", false, V::IsNuGetStylePackageId(".tool")},
        {"Scoop -k", true, V::IsAcceptedScoopParameter("-k")},
        {"Scoop -ka", false, V::IsAcceptedScoopParameter("-ka")},
        {"Scoop -g", false, V::IsAcceptedScoopParameter("-g")},
        {"Scoop --arch=64bit", false, V::IsAcceptedScoopParameter("--arch=64bit")},
        {"Scoop --ALL", false, V::IsAcceptedScoopParameter("--ALL")},
        {"Scoop --global", false, V::IsAcceptedScoopParameter("--global")},
        {"Scoop --no-cache", true, V::IsAcceptedScoopParameter("--no-cache")},
        {"Scoop --", false, V::IsAcceptedScoopParameter("--")},
        {"Scoop a space inside", false, V::IsAcceptedScoopParameter("--no cache")},
        {"Scoop no option", false, V::IsAcceptedScoopParameter("git")},
        {"Scoop single name", true, V::IsSinglePackageName("extras/git")},
        {"Scoop wildcard", false, V::IsSinglePackageName("git*")},
        {"Scoop leading hyphen", false, V::IsSinglePackageName("-git")},
        {"Scoop blank", false, V::IsSinglePackageName("  ")},
        {"npm scoped", true, V::IsNpmPackageId("@scope/name")},
        {"npm scope alone", false, V::IsNpmPackageId("@scope")},
        {"npm tarball", false, V::IsNpmPackageId("name.tgz")},
        {"npm percent", false, V::IsNpmPackageId("na%6De")},
        {"npm alias with a version", true, V::IsNpmPackageId("alias:@scope/name@1.2.3")},
        {"npm alias of a URL", false, V::IsNpmPackageId("alias:https://host/x")},
        {"bun takes no alias", false, V::IsNpmRegistryName("alias:name@1.2.3")},
        {"npm part leading underscore", false, V::IsNpmNamePart("_name")},
        {"crate", true, V::IsCrateName("ripgrep_all-2")},
        {"crate with a period", false, V::IsCrateName("rip.grep")},
        {"crate 65 characters", false, V::IsCrateName(std::string(65, 'a'))},
        {"python name", true, V::IsPythonDistributionName("zope.interface")},
        {"python name ending in a hyphen", false, V::IsPythonDistributionName("requests-")},
        {"semver with pre-release and build", true, V::IsCanonicalSemanticVersion("1.2.3-beta.1+build.5")},
        {"semver two parts", false, V::IsCanonicalSemanticVersion("1.2")},
        {"semver leading zero", false, V::IsCanonicalSemanticVersion("01.2.3")},
        {"semver 2^64 as major", false, V::IsCanonicalSemanticVersion("18446744073709551616.0.0")},
        {"semver 2^64-1 as patch", true, V::IsCanonicalSemanticVersion("0.0.18446744073709551615")},
        {"path with slashes", true, V::IsPlainLocalDrivePath("D:/Tools/App")},
        {"drive root", true, V::IsPlainLocalDrivePath("C:\\")},
        {"path with ..", false, V::IsPlainLocalDrivePath("C:\\Tools\\..\\App")},
        {"path with .", false, V::IsPlainLocalDrivePath("C:\\Tools\\.\\App")},
        {"name ending in a period", false, V::IsPlainLocalDrivePath("C:\\Tools\\App.")},
        {"name starting with a space", false, V::IsPlainLocalDrivePath("C:\\ Tools")},
        {"UNC path", false, V::IsPlainLocalDrivePath("\\\\server\\share")},
        {"relative path", false, V::IsPlainLocalDrivePath("Tools\\App")},
        {"second colon", false, V::IsPlainLocalDrivePath("C:\\a:b")},
        {"control character", false, V::IsPlainLocalDrivePath("C:\\a\tb")},
        {"WinGet source winget", true, !V::CheckSourceName(M::Winget, "WinGet", "winget")},
        {"WinGet source with a leading space", false, !V::CheckSourceName(M::Winget, "WinGet", " winget")},
        {"WinGet empty source", false, !V::CheckSourceName(M::Winget, "WinGet", "")},
        {"WinGet source ending in a space", false, !V::CheckSourceName(M::Winget, "WinGet", "winget ")},
        {"pip has no source rule", true, !V::CheckSourceName(M::Pip, "Pip", "")},
        {"Bun version refused as a range before its length", true,
         V::CheckVersion(M::Bun, "Bun", "^" + std::string(200, '1')).value_or("").starts_with("Version ranges")},
        {"Bun prerelease version", true, !V::CheckVersion(M::Bun, "Bun", "1.2.3-beta.1+build.5")},
        {"Cargo requirement", true, !V::CheckVersion(M::Cargo, "Cargo", "=1.2.3")},
        {"Pip epoch marker", true, !V::CheckVersion(M::Pip, "Pip", "1!2.0")},
        {"WinGet takes no range", false, !V::CheckVersion(M::Winget, "WinGet", "[1.0,2.0)")},
        {"WinGet version with a leading hyphen", false, !V::CheckVersion(M::Winget, "WinGet", "-1")},
        {"Homebrew has no version rules", true, !V::CheckVersion(M::Homebrew, "Homebrew", "anything goes!")},
        {"vcpkg takes no version", false, !V::CheckVersion(M::Vcpkg, "vcpkg", "1.0")},
        {"PowerShell 7 wildcard id", false, !V::CheckPackageId(M::PowerShell7, "PowerShell 7", "PS*")},
        {"a Dotnet id has no batch rule", true, !V::CheckPackageId(M::Dotnet, ".NET Tool", "dotnet%tool")},
        {"a pip argument reaches no batch rule", true, !V::CheckCustomParameter(M::Pip, "Pip", "--a=%b")},
        {"a Cargo argument runs through a batch", false, !V::CheckCustomParameter(M::Cargo, "Cargo", "--a=^b")},
    };
    for (const auto& c : cases) {
        // A failure would otherwise show only true against false, with nothing to tell which rule
        // or value was meant.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.actual, c.accepted);
    }
}
