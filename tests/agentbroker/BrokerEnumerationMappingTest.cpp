// The engine's names as the broker's enumerations.

#include "../engine/model/support/FakeManager.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace ModelTest;
using Lumapak::PackageEngine::AgentBroker::BrokerRequestBuilder;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
namespace Api = Vestrel::Ilvane::Policy::Api;
using M = Api::ManagerName;

// Checks how BrokerRequestBuilder turns the engine's manager names, operations, scopes and
// architectures into the broker's enumerations. Most tests walk a table of inputs and expected
// results, with a trace that names the failing row. An unknown scope or architecture text is
// expected to give an empty optional, while MapManagerName and MapOperation must throw
// ArgumentError. Row supplies the package for the tests where per-package overrides matter; its
// manager and source are created once and shared, so packages differ in their overrides alone.
std::shared_ptr<Package> Row(OverridenInstallationOptions overrides = {}) {
    static const auto manager = std::make_shared<FakeManager>("Winget", "winget");
    static const auto source = std::make_shared<FakeSource>(*manager, "winget", "https://cdn.example/feed");
    return std::make_shared<Package>("Contoso App", "Contoso.App", "1.0", "1.1", source, manager, overrides);
}

} // namespace

TEST(BrokerEnumerationMapping, ManagerNamesMatchWholeInAnyLetterCase) {
    // Several spellings may lead to one manager, as pwsh and PowerShell7 do, but each must match
    // whole: "PowerShell 7" with a blank, the prefix "win" and the short form "choco" stay
    // unmapped, and a leading blank is not trimmed.
    const std::pair<const char*, std::optional<M>> cases[] = {
        {"winget", M::Winget},
        {"WinGet", M::Winget},
        {"WINGET", M::Winget},
        {"PowerShell", M::PowerShell},
        {"PowerShell7", M::PowerShell7},
        {"pwsh", M::PowerShell7},
        {"PowerShell 7", std::nullopt},
        {".NET Tool", M::Dotnet},
        {"dotnet", M::Dotnet},
        {"Chocolatey", M::Chocolatey},
        {"Scoop", M::Scoop},
        {"Pip", M::Pip},
        {"Npm", M::Npm},
        {"Cargo", M::Cargo},
        {"vcpkg", M::Vcpkg},
        {"Homebrew", M::Homebrew},
        {"Apt", M::Apt},
        {"Bun", M::Bun},
        {"Dnf", M::Dnf},
        {"Flatpak", M::Flatpak},
        {"Pacman", M::Pacman},
        {"Snap", M::Snap},
        {" winget", std::nullopt},
        {"win", std::nullopt},
        {"", std::nullopt},
        {"choco", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(BrokerRequestBuilder::TryMapManagerName(name), expected);
        // A name that maps is also put through the throwing form, so the two functions cannot
        // drift apart unnoticed.
        if (expected) {
            EXPECT_EQ(BrokerRequestBuilder::MapManagerName(name), *expected);
        } else {
            try {
                BrokerRequestBuilder::MapManagerName(name);
                // ADD_FAILURE records the failure and lets the remaining rows run, where FAIL
                // would leave the test at once.
                ADD_FAILURE() << "mapped";
            } catch (const Lumapak::Core::ArgumentError& error) {
                // The message must repeat the name exactly as given, so for " winget" the leading
                // blank shows up after the colon and its space.
                EXPECT_EQ(error.what(), "Unsupported manager for the broker: " + std::string(name));
            }
        }
    }
}

TEST(BrokerEnumerationMapping, OnlyTheThreePackageOperationsMap) {
    EXPECT_EQ(BrokerRequestBuilder::MapOperation(OperationType::Install), Api::Operation::Install);
    EXPECT_EQ(BrokerRequestBuilder::MapOperation(OperationType::Update), Api::Operation::Update);
    EXPECT_EQ(BrokerRequestBuilder::MapOperation(OperationType::Uninstall), Api::Operation::Uninstall);
    // The exception is caught by hand because its text is checked too, not just its type.
    try {
        BrokerRequestBuilder::MapOperation(OperationType::None);
        FAIL() << "mapped";
    } catch (const Lumapak::Core::ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Unsupported operation type: None");
    }
}

TEST(BrokerEnumerationMapping, ScopesMapByTextAndPipNeverAsksForTheMachine) {
    struct Case {
        M manager;
        const char* text;
        std::optional<Api::Scope> scope;
    };
    // Global and machine are two words for the same scope, in any letter case. For Pip both give
    // no scope, while user still maps, so the refusal concerns the machine scope and not Pip as a
    // whole. "user " with its trailing blank shows that the text is not trimmed.
    const Case cases[] = {
        {M::Winget, "Global", Api::Scope::Machine},
        {M::Scoop, "global", Api::Scope::Machine},
        {M::Npm, "MACHINE", Api::Scope::Machine},
        {M::Pip, "Global", std::nullopt},
        {M::Pip, "machine", std::nullopt},
        {M::Pip, "user", Api::Scope::User},
        {M::Winget, "User", Api::Scope::User},
        {M::Scoop, "user", Api::Scope::User},
        {M::Winget, "", std::nullopt},
        {M::Winget, "system", std::nullopt},
        {M::Winget, "user ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " for manager " + std::to_string(static_cast<int>(c.manager)));
        EXPECT_EQ(BrokerRequestBuilder::MapScope(c.manager, c.text), c.scope);
    }
}

TEST(BrokerEnumerationMapping, ArchitecturesMapByTextAlone) {
    // Letter case is ignored, but the text must otherwise match whole: "arm" is not taken as short
    // for ARM64, and "x64 " fails for its trailing blank.
    const std::pair<const char*, std::optional<Api::Architecture>> cases[] = {
        {"x86", Api::Architecture::X86},
        {"X64", Api::Architecture::X64},
        {"ARM64", Api::Architecture::Arm64},
        {"Neutral", Api::Architecture::Neutral},
        {"arm32", std::nullopt},
        {"arm", std::nullopt},
        {"", std::nullopt},
        {"x64 ", std::nullopt},
    };
    for (const auto& [text, architecture] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(BrokerRequestBuilder::MapArchitecture(text), architecture);
    }
}

TEST(BrokerEnumerationMapping, TheOverridesScopeComesBeforeTheOptionUnlessArchitectureAndScopeAreDropped) {
    struct Case {
        const char* what;
        // Unset and empty are different here. With no value the option's scope is used; an empty
        // text counts as an override, so with the option "user" the result is still no scope.
        std::optional<std::string> overrideScope;
        // When true, this outranks both sources: override "user" with option "machine" gives no
        // scope.
        bool drop;
        const char* option;
        M manager;
        std::optional<Api::Scope> scope;
    };
    const Case cases[] = {
        {"the option alone", std::nullopt, false, "machine", M::Winget, Api::Scope::Machine},
        {"the override wins", "user", false, "machine", M::Winget, Api::Scope::User},
        {"an unknown override is not replaced by the option", "everywhere", false, "machine", M::Winget, std::nullopt},
        {"an empty override is not replaced by the option", "", false, "user", M::Winget, std::nullopt},
        {"dropped despite both", "user", true, "machine", M::Winget, std::nullopt},
        {"pip machine option", std::nullopt, false, "global", M::Pip, std::nullopt},
        {"nothing set", std::nullopt, false, "", M::Scoop, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OverridenInstallationOptions overrides(c.overrideScope);
        overrides.WG_DropArchAndScope = c.drop;
        // Fresh options for each row keep one row's scope from reaching the next.
        InstallOptions options;
        options.Set(InstallOptions::Text::InstallationScope, c.option);
        // The manager's own rule still applies to the scope that was picked, which is why Pip with
        // the option "global" ends with none. The temporary package lives until the call has
        // returned.
        EXPECT_EQ(BrokerRequestBuilder::ResolveScope(c.manager, *Row(overrides), options), c.scope);
    }
}

TEST(BrokerEnumerationMapping, AnArchitectureAppliesNeitherToUninstallsNorToScoopUpdates) {
    struct Case {
        M manager;
        OperationType operation;
        bool drop;
        bool applies;
    };
    // Winget and Scoop differ in one row, the plain update, where an architecture applies for
    // Winget alone. Dropping is tried on installs, which would otherwise answer true, so the flag
    // alone accounts for the false.
    const Case cases[] = {
        {M::Winget, OperationType::Install, false, true},    {M::Winget, OperationType::Update, false, true},
        {M::Winget, OperationType::Uninstall, false, false}, {M::Winget, OperationType::Install, true, false},
        {M::Scoop, OperationType::Install, false, true},     {M::Scoop, OperationType::Update, false, false},
        {M::Scoop, OperationType::Uninstall, false, false},  {M::Scoop, OperationType::Install, true, false},
    };
    for (const auto& c : cases) {
        // Manager and operation appear in the trace as their enumeration numbers, with "dropped"
        // added so that the two install rows of one manager can be told apart.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.manager)) + " " + std::to_string(static_cast<int>(c.operation)) +
                     (c.drop ? " dropped" : ""));
        OverridenInstallationOptions overrides;
        overrides.WG_DropArchAndScope = c.drop;
        EXPECT_EQ(BrokerRequestBuilder::ArchitectureApplies(c.manager, *Row(overrides), c.operation), c.applies);
    }
}
