// How a WinGet package is selected on winget's command line, and which scope and architecture its
// options and overrides ask for.

#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/CommandLine.h"

#include "ReferenceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::WinGet::WinGetOperationSelectors;
using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

// Calls the functions of WinGetOperationSelectors on small package rows and compares the answers
// with literal expectations. Row builds the package, Overrides builds the flags it may carry, and
// most tests run a table of cases through the same calls. The checks go from naming the package on
// the command line, through its fallback identifier, to scope, architecture and the test for an
// update row. Cases share no state that changes, just the one manager inside Row, so a case can be
// read alone. Cut is the marker that ends a shortened cell.
const std::string Cut = "\xE2\x80\xA6";

// The manager is a function-local static, created on the first call and reused afterwards, so rows
// differ just in what the caller passes. Both versions default to 1.0, which makes a plain row one
// that offers no update.
std::shared_ptr<Package> Row(const std::string& name, const std::string& id,
                             OverridenInstallationOptions overrides = {}, const std::string& version = "1.0",
                             const std::string& newVersion = "1.0") {
    static const auto manager = std::make_shared<EngineTest::ReferenceManager>();
    return std::make_shared<Package>(name, id, version, newVersion, manager->Properties().DefaultSource, manager,
                                     std::move(overrides));
}

// A whole identifier is preferred, then a whole name, both with --exact. When both cells are cut,
// the start of the identifier is used without --exact, because an exact match on shortened text
// could not find the full identifier. That case carries two markers in a row to show that both are
// stripped.
TEST(WinGetOperationSelectorsTest, APackageIsSelectedByWhatIsLeftWholeOfItsCutCells) {
    const struct {
        const char* Label;
        std::string Name;
        std::string Id;
        std::string Piece;
        Strings Items;
    } cases[] = {
        {"whole identifier",
         "Visual Studio Code",
         "Microsoft.VisualStudioCode",
         R"(--id "Microsoft.VisualStudioCode" --exact)",
         {"--id", "Microsoft.VisualStudioCode", "--exact"}},
        {"cut identifier, whole name",
         "Visual Studio Code",
         "Microsoft.VisualStudio" + Cut,
         R"(--name "Visual Studio Code" --exact)",
         {"--name", "Visual Studio Code", "--exact"}},
        {"both cut: the identifier's start, inexact",
         "Visual Studio" + Cut,
         "Microsoft.VisualStudio" + Cut + Cut,
         R"(--id "Microsoft.VisualStudio")",
         {"--id", "Microsoft.VisualStudio"}},
        {"a name with quotes and a trailing backslash stays one item",
         R"(Say "Hi" \)",
         "Vendor.Say" + Cut,
         R"(--name "Say \"Hi\" \\" --exact)",
         {"--name", R"(Say "Hi" \)", "--exact"}},
    };
    for (const auto& c : cases) {
        const auto piece = WinGetOperationSelectors::GetIdNamePiece(*Row(c.Name, c.Id));
        EXPECT_EQ(piece, c.Piece) << c.Label;
        // Splitting the piece again proves the quoting, which the text comparison alone does not.
        // In the last case the trailing backslash has to be doubled: a single one would escape the
        // closing quote, and --exact would run into the name.
        EXPECT_EQ(Lumapak::Platform::SplitWindowsArguments(piece), c.Items) << c.Label;
    }
}

// The check applies to the cell that would become the selector: with a cut identifier and a whole
// name, it is the name -h that is refused. A leading dash, a leading slash and a control character
// inside the text are all covered.
TEST(WinGetOperationSelectorsTest, ASelectorThatWouldReadAsAnOptionIsRefusedWithItsLabel) {
    // The control character case is written as adjacent literals because a hex escape takes every
    // hex digit that follows; in a single literal, \x01App would swallow the A.
    const struct {
        std::string Name;
        std::string Id;
        // The part of the error that varies: which cell was refused and its text without the
        // marker, so the cut identifier in the last case is reported as -x.
        std::string Message;
    } cases[] = {
        {"App", "--source", R"(identifier "--source")"},
        {"App", "/quiet", R"(identifier "/quiet")"},
        {"App",
         "Vendor\x01"
         "App",
         "identifier \"Vendor\x01"
         "App\""},
        {"-h", "Vendor." + Cut, R"(name "-h")"},
        {"App" + Cut, "-x" + Cut, R"(identifier "-x")"},
    };
    for (const auto& c : cases) {
        try {
            WinGetOperationSelectors::GetIdNamePiece(*Row(c.Name, c.Id));
            // Reached when the call returns instead of throwing. ADD_FAILURE records this and lets
            // the loop go on, while an exception of another type leaves the test and fails it.
            ADD_FAILURE() << c.Message << " was accepted";
        } catch (const Lumapak::Core::InvalidOperationError& error) {
            EXPECT_EQ(error.what(), "Refusing to build a WinGet command line for the package " + c.Message +
                                        ": it would be read as a command-line option.");
        }
    }
}

TEST(WinGetOperationSelectorsTest, ALocalIdentifierIsAFallbackOnlyWhenItDiffersAndIsSafe) {
    const auto row = Row("App", "Vendor.App");
    EXPECT_EQ(WinGetOperationSelectors::GetFallbackIdentifier(*row, std::string("ARP\\Machine\\X64\\App")),
              "ARP\\Machine\\X64\\App");
    EXPECT_EQ(WinGetOperationSelectors::GetFallbackIdentifier(*row, std::string("Local App")), "Local App")
        << "blanks are allowed";
    // A local identifier equal to the package's own would just repeat the same selection, so there
    // is no fallback.
    EXPECT_EQ(WinGetOperationSelectors::GetFallbackIdentifier(*row, std::string("Vendor.App")), std::nullopt);
    // The leading dash makes it unusable as a selector; here the answer is empty rather than an
    // exception as in GetIdNamePiece.
    EXPECT_EQ(WinGetOperationSelectors::GetFallbackIdentifier(*row, std::string("-App")), std::nullopt);
    EXPECT_EQ(WinGetOperationSelectors::GetFallbackIdentifier(*row, std::nullopt), std::nullopt);
}

// One row of the scope and architecture table. The cases fill it by position, so a new or moved
// member shifts the values of all of them.
struct Targeting {
    const char* Label;
    OverridenInstallationOptions Overrides;
    bool ReinstallOnly = false;
    OperationType Operation = OperationType::Install;
    Text LocalId;
    std::string OptionScope;
    std::string OptionArchitecture;
    // Expected results; an empty optional means that no scope or architecture is asked for at all.
    Text Scope;
    Text Architecture;
};

// The drop flag discards scope and architecture alike; the other flag asks for selection by the
// local identifier, which takes effect when a usable one is passed along.
OverridenInstallationOptions Overrides(Text scope, bool drop = false, bool useLocalId = false) {
    OverridenInstallationOptions overrides(std::move(scope));
    overrides.WG_DropArchAndScope = drop;
    overrides.WG_UseLocalId = useLocalId;
    return overrides;
}

// The row's scope override comes before the option, even when its value is unknown: "system" over
// "user" gives no scope instead of falling back, while x86 still comes through. Both values vanish
// together when the drop flag is set, when a reinstall-only row is updated or has no particular
// operation, and when an update goes by the local identifier. An uninstall whose local identifier
// equals Vendor.App has no usable one, so user and x64 stay.
TEST(WinGetOperationSelectorsTest, ScopeAndArchitectureComeFromOverridesAndOptionsUnlessTheyAreDropped) {
    const std::string local = "ARP\\Machine\\X64\\App";
    const Targeting cases[] = {
        {"options alone", {}, false, OperationType::Install, {}, "machine", "x64", "machine", "x64"},
        {"the row's scope wins",
         Overrides("user"),
         false,
         OperationType::Update,
         {},
         "machine",
         "arm64",
         "user",
         "arm64"},
        {"other letter case is no scope or architecture",
         {},
         false,
         OperationType::Install,
         {},
         "Machine",
         "X64",
         {},
         {}},
        {"an unknown override hides the option",
         Overrides("system"),
         false,
         OperationType::Install,
         {},
         "user",
         "x86",
         {},
         "x86"},
        {"after a not-applicable retry",
         Overrides("user", true),
         false,
         OperationType::Install,
         {},
         "user",
         "x64",
         {},
         {}},
        {"an update that needs a reinstall", {}, true, OperationType::Update, {}, "user", "x64", {}, {}},
        {"an uninstall of such a package keeps them",
         {},
         true,
         OperationType::Uninstall,
         {},
         "user",
         "x64",
         "user",
         "x64"},
        {"no particular operation of such a package", {}, true, OperationType::None, {}, "user", "x64", {}, {}},
        {"an update by its local identifier",
         Overrides({}, false, true),
         false,
         OperationType::Update,
         local,
         "user",
         "x64",
         {},
         {}},
        {"an install never goes by the local identifier", Overrides({}, false, true), false, OperationType::Install,
         local, "user", "x64", "user", "x64"},
        {"without a usable local identifier", Overrides({}, false, true), false, OperationType::Uninstall,
         std::string("Vendor.App"), "user", "x64", "user", "x64"},
    };
    for (const auto& c : cases) {
        const auto row = Row("App", "Vendor.App", c.Overrides);
        row->SetIsReinstallOnly(c.ReinstallOnly);
        InstallOptions options;
        options.Set(InstallOptions::Text::InstallationScope, c.OptionScope);
        options.Set(InstallOptions::Text::Architecture, c.OptionArchitecture);
        EXPECT_EQ(WinGetOperationSelectors::GetEffectiveScope(*row, options, c.Operation, c.LocalId), c.Scope)
            << c.Label;
        // The false argument keeps an architecture named by the row itself out of the result,
        // leaving the options and the dropping rules.
        EXPECT_EQ(WinGetOperationSelectors::GetEffectiveArchitecture(*row, options, false, c.Operation, c.LocalId),
                  c.Architecture)
            << c.Label;
    }
}

// The name counts through "64-bit" or "32-bit" in lower case, so "(x64)" and "64-BIT" yield
// nothing. Identifier endings such as .X64 and _X86 count in upper case too. When the two
// disagree, as with a 32-bit name and an identifier ending in .x64, the result is x64.
TEST(WinGetOperationSelectorsTest, AnUpdateIsForcedToTheArchitectureItsNameOrIdentifierNames) {
    const struct {
        std::string Name;
        std::string Id;
        Text Override;
    } cases[] = {
        {"7-Zip 23.01 (x64)", "7zip.7zip", {}},    {"Tool 64-bit", "Vendor.Tool", "x64"},
        {"Tool 64-BIT", "Vendor.Tool", {}},        {"Tool", "Vendor.Tool.X64", "x64"},
        {"Tool 32-bit", "Vendor.Tool", "x86"},     {"Tool", "Vendor.Tool_X86", "x86"},
        {"Tool 32-bit", "Vendor.Tool.x64", "x64"},
    };
    InstallOptions options;
    // An architecture that none of the rows names, so the result tells whether it came from the
    // row or from the options.
    options.Set(InstallOptions::Text::Architecture, "arm64");
    for (const auto& c : cases) {
        const auto row = Row(c.Name, c.Id);
        EXPECT_EQ(WinGetOperationSelectors::GetUpdateArchitectureOverride(*row), c.Override) << c.Name << " " << c.Id;
        EXPECT_EQ(WinGetOperationSelectors::GetEffectiveArchitecture(*row, options, true, OperationType::Update),
                  c.Override.value_or("arm64"))
            << "the override wins over the options when it counts";
        EXPECT_EQ(WinGetOperationSelectors::GetEffectiveArchitecture(*row, options, false, OperationType::Update),
                  "arm64");
    }
    // Dropping beats even the architecture in the name: without the flag this row would give x64,
    // with it neither x64 nor arm64 remains.
    auto dropped = Row("Tool 64-bit", "Vendor.Tool", Overrides({}, true));
    EXPECT_EQ(WinGetOperationSelectors::GetEffectiveArchitecture(*dropped, options, true, OperationType::Update),
              std::nullopt);
}

TEST(WinGetOperationSelectorsTest, AnUpdateRowCarriesAnotherOfferedVersion) {
    EXPECT_TRUE(WinGetOperationSelectors::IsUpdateRow(*Row("App", "Vendor.App", {}, "1.0", "2.0")));
    EXPECT_FALSE(WinGetOperationSelectors::IsUpdateRow(*Row("App", "Vendor.App", {}, "1.0", "1.0")));
    // An empty offered version differs from 1.0 but offers nothing, so inequality alone is not
    // enough.
    EXPECT_FALSE(WinGetOperationSelectors::IsUpdateRow(*Row("App", "Vendor.App", {}, "1.0", "")));
}

} // namespace
