/*
 * Checks which command lines CliArguments::Parse accepts, with which options, and the exact
 * message it refuses the others with. One table drives the main test: a case with an empty refusal
 * has to parse, any other has to throw ArgumentError with that text. Describe flattens a parse
 * into strings so that it can be compared with the table in one step. Two smaller tests cover
 * looking up single options, the printed form and equality.
 */
#include "VKZ/UpdateManager/Core/CliArguments.h"

#include "Lumapak/Core/Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VKZ::UpdateManager::Core::CliArguments;
using Args = std::vector<std::string>;

// The messages are compared in full, so a change of wording in the parser has to be made here as
// well.
constexpr const char* UnknownCommand = "Unbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.";
constexpr const char* Mismatch = "Diese Optionen passen nicht zum gewählten Befehl.";
constexpr const char* UnknownManager = "Unbekannter Paketmanager.";
constexpr const char* BadSource = "Quellen benötigen eine absolute URL ohne Zugangsdaten oder Abfrageparameter.";
constexpr const char* BadContext = "--context benötigt einen vollständigen Interpreter-, Projekt- oder Manifestpfad.";
constexpr const char* NeedsConfirmation = "Paketänderungen benötigen --yes. --dry-run zeigt nur den Plan.";
constexpr const char* AllAllowedAlone =
    "--all-allowed gilt nur für update und darf nicht mit einzelnen Zieloptionen kombiniert werden.";
constexpr const char* NeedsIdentity = "Für diese Aktion ist die konkrete --identity aus list/updates erforderlich.";
constexpr const char* InstallNeeds =
    "install benötigt --manager, --id und --source; Python/Projekte zusätzlich --context.";
constexpr const char* SearchNeeds = "search benötigt --query.";

// An install with every target option; `extra` is appended.
Args Install(Args extra) {
    // Neither --yes nor --dry-run is among these, so a case has to append one of them to get past
    // the confirmation check; Install({}) is the case that stops there.
    Args args = {"install", "--manager", "winget", "--id", "Vendor.App", "--source", "https://example.org/feed"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// An aggregate, so a table row can stop after the refusal; Parsed then keeps its empty default and
// the options of that row are not compared.
struct Case {
    Args Arguments;
    // The refusal's message; empty when the arguments parse.
    std::string Refusal;
    // What a parse holds: "--option=value" per value, then the flags, in key order.
    std::vector<std::string> Parsed = {};
};

// Joins each value option as name=value and puts the flags behind them, both in the order the
// parse iterates them. The order given on the command line is lost: search --query 7zip --manager
// winget yields --manager=winget, then --query=7zip.
std::vector<std::string> Describe(const CliArguments& arguments) {
    std::vector<std::string> items;
    for (const auto& [name, value] : arguments.Values()) {
        items.push_back(name + "=" + value);
    }
    items.insert(items.end(), arguments.Flags().begin(), arguments.Flags().end());
    return items;
}

TEST(CliArgumentsTest, ParsesOrRefusesEveryCommandOptionAndCombination) {
    // The rows follow the order of the parser's checks, and rows with two faults pin which one is
    // reported. An install with manager apt and no source is refused for the manager (check 2),
    // not for the missing source (check 8); update --all-allowed --manager npm without --yes is
    // refused for the confirmation (check 5), not for the combination (check 6). A query may start
    // with one dash, as -x does, while a word with two dashes is not taken as a value and leaves
    // --query incomplete.
    const std::vector<Case> cases = {
        // Commands and their plain forms.
        {{"status"}, ""},
        {{"list", "--json"}, "", {"--json"}},
        {{"updates", "--manager", "pip"}, "", {"--manager=pip"}},
        {{"scan", "--manager", "dotnet-tool", "--json"}, "", {"--manager=dotnet-tool", "--json"}},
        {{"search", "--query", "7zip", "--manager", "winget"}, "", {"--manager=winget", "--query=7zip"}},
        {{"search", "--query", "-"}, "", {"--query=-"}},
        {{"search", "--query", "-x"}, "", {"--query=-x"}},
        {Install({"--yes"}), "", {"--id=Vendor.App", "--manager=winget", "--source=https://example.org/feed", "--yes"}},
        {Install({"--context", "C:\\Python\\python.exe", "--scope", "user", "--arch", "x64", "--version", "1.2",
                  "--dry-run", "--json"}),
         "",
         {"--arch=x64", "--context=C:\\Python\\python.exe", "--id=Vendor.App", "--manager=winget", "--scope=user",
          "--source=https://example.org/feed", "--version=1.2", "--dry-run", "--json"}},
        {Install({"--context", "\\\\server\\share\\tools\\dotnet-tools.json", "--yes"}), ""},
        {Install({"--context", "D:/Projekt", "--yes"}), ""},
        // Fully qualified by the platform's own rule ("/usr/bin/python3" itself on Linux).
        {Install({"--context", VkzTest::QualifiedPath("/usr/bin/python3"), "--yes"}), ""},
        {{"update", "--identity", "vkz1-AB", "--yes"}, "", {"--identity=vkz1-AB", "--yes"}},
        {{"update", "--identity", "vkz1-AB", "--version", "2.0", "--dry-run"}, ""},
        {{"update", "--all-allowed", "--yes"}, "", {"--all-allowed", "--yes"}},
        {{"update", "--all-allowed", "--dry-run", "--json"}, ""},
        {{"uninstall", "--identity", "vkz1-AB", "--yes", "--json"}, ""},

        // Stage 1: the command word comes first, exactly.
        {{}, UnknownCommand},
        {{"--json", "list"}, UnknownCommand},
        {{"List"}, UnknownCommand},
        {{"--help"}, UnknownCommand},
        {{"help"}, UnknownCommand},
        {{""}, UnknownCommand},

        // Stage 2: each argument in turn.
        {{"list", "--json", "--json"}, "Doppelte Option: --json"},
        {{"update", "--identity", "a", "--yes", "--yes"}, "Doppelte Option: --yes"},
        {{"list", "--manager", "npm", "--manager", "pip"}, "Doppelte Option: --manager"},
        {{"search", "--query"}, "Unbekannte oder unvollständige Option: --query"},
        {{"search", "--query", "--json"}, "Unbekannte oder unvollständige Option: --query"},
        {{"search", "--query", "--unknown"}, "Unbekannte oder unvollständige Option: --query"},
        {{"list", "extra"}, "Unbekannte oder unvollständige Option: extra"},
        {{"list", "--Json"}, "Unbekannte oder unvollständige Option: --Json"},
        {{"list", "--manager", "npm", "npm"}, "Unbekannte oder unvollständige Option: npm"},
        {{"list", "-j"}, "Unbekannte oder unvollständige Option: -j"},
        // A scan failure wins over every whole-command check.
        {{"list", "--yes", "--bogus"}, "Unbekannte oder unvollständige Option: --bogus"},

        // Stage 3, check 1: options and flags that do not fit, empty and blank values.
        {{"search", "--query", ""}, Mismatch},
        {{"search", "--query", "  "}, Mismatch},
        {{"search", "--query", "\u00A0\t"}, Mismatch},
        {{"list", "--query", "x"}, Mismatch},
        {{"search", "--query", "x", "--id", "y"}, Mismatch},
        {{"list", "--yes"}, Mismatch},
        {{"status", "--dry-run"}, Mismatch},
        {{"search", "--query", "x", "--all-allowed"}, Mismatch},
        {{"update", "--identity", "a", "--scope", "user", "--yes"}, Mismatch},
        {{"uninstall", "--identity", "a", "--version", "1.0", "--yes"}, Mismatch},
        {{"install", "--identity", "a", "--yes"}, Mismatch},
        {{"update", "--identity", "a", "--yes", "--dry-run"}, Mismatch},
        {Install({"--yes", "--dry-run"}), Mismatch},
        // ... before an unknown manager.
        {{"list", "--manager", "WinGet", "--query", "x"}, Mismatch},

        // Check 2: the manager id, exactly.
        {{"list", "--manager", "WinGet"}, UnknownManager},
        {{"list", "--manager", "dotnet"}, UnknownManager},
        {{"install", "--manager", "apt", "--id", "x", "--yes"}, UnknownManager},

        // Check 3: the source.
        {{"install", "--manager", "npm", "--id", "x", "--source", "https://example.org/?q=1", "--yes"}, BadSource},
        {{"install", "--manager", "npm", "--id", "x", "--source", "https://user:pw@example.org/", "--yes"}, BadSource},
        {{"install", "--manager", "npm", "--id", "x", "--source", "https://example.org/#top", "--yes"}, BadSource},
        {{"install", "--manager", "npm", "--id", "x", "--source", "feeds/main", "--yes"}, BadSource},
        {{"install", "--manager", "npm", "--id", "x", "--source", "//example.org/feed", "--yes"}, BadSource},

        // Check 4: the context.
        {Install({"--context", "venv\\python.exe", "--yes"}), BadContext},
        {Install({"--context", "C:python.exe", "--yes"}), BadContext},
        {Install({"--context", "\\Python\\python.exe", "--yes"}), BadContext},
        {Install({"--context", "C:", "--yes"}), BadContext},

        // Check 5: changing commands are confirmed or dry runs.
        {Install({}), NeedsConfirmation},
        {{"update", "--identity", "a"}, NeedsConfirmation},
        {{"uninstall", "--identity", "a", "--json"}, NeedsConfirmation},
        {{"update", "--all-allowed", "--manager", "npm"}, NeedsConfirmation},

        // Check 6: --all-allowed alone, on update only.
        {{"update", "--all-allowed", "--manager", "npm", "--yes"}, AllAllowedAlone},
        {{"update", "--all-allowed", "--version", "1.0", "--yes"}, AllAllowedAlone},
        {{"update", "--all-allowed", "--identity", "a", "--dry-run"}, AllAllowedAlone},
        {{"uninstall", "--all-allowed", "--yes"}, AllAllowedAlone},
        {Install({"--all-allowed", "--yes"}), AllAllowedAlone},

        // Check 7: update and uninstall name their target.
        {{"update", "--yes"}, NeedsIdentity},
        {{"uninstall", "--dry-run"}, NeedsIdentity},
        {{"update", "--version", "1.0", "--yes"}, NeedsIdentity},

        // Check 8: install names manager, identifier and source.
        {{"install", "--manager", "npm", "--id", "x", "--yes"}, InstallNeeds},
        {{"install", "--id", "x", "--source", "https://example.org/", "--yes"}, InstallNeeds},
        {{"install", "--manager", "npm", "--source", "https://example.org/", "--dry-run"}, InstallNeeds},
        {{"install", "--yes"}, InstallNeeds},

        // Check 9: search names its query.
        {{"search"}, SearchNeeds},
        {{"search", "--manager", "npm", "--json"}, SearchNeeds},
    };
    for (const auto& c : cases) {
        // Brackets keep an empty or blank argument visible in the trace: search --query with an
        // empty value shows as [search] [--query] [].
        std::string shown;
        for (const auto& a : c.Arguments) {
            shown += "[" + a + "] ";
        }
        SCOPED_TRACE(shown);
        // The refusal alone decides which way a case goes. Parse is called outside any try here,
        // so an unexpected refusal escapes and fails the test.
        if (c.Refusal.empty()) {
            const auto parsed = CliArguments::Parse(c.Arguments);
            EXPECT_EQ(parsed.Command(), c.Arguments[0]);
            // An empty list means not compared, not that nothing was parsed; for status just the
            // command word is checked.
            if (!c.Parsed.empty()) {
                EXPECT_EQ(Describe(parsed), c.Parsed);
            }
            continue;
        }
        // Just ArgumentError is caught, so a refusal of an unrelated type ends the test as a
        // failure instead of passing for the right one.
        try {
            CliArguments::Parse(c.Arguments);
            // Reached when Parse returned normally. ADD_FAILURE records the failure without
            // throwing, so the remaining cases still run.
            ADD_FAILURE() << "parsed, expected: " << c.Refusal;
        } catch (const Lumapak::Core::ArgumentError& error) {
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(error.what(), c.Refusal);
        }
    }
}

// Looking up an option that was not given is no error: Value answers with an empty string and
// HasFlag with false. Names are matched with their dashes, so identity without them finds nothing,
// and an option that carries a value does not count as a flag.
TEST(CliArgumentsTest, ValueOfAnOptionNotGivenIsEmpty) {
    const Args args = {"update", "--identity", "vkz1-AB", "--dry-run"};
    const auto parsed = CliArguments::Parse(args);
    EXPECT_EQ(parsed.Value("--identity"), "vkz1-AB");
    EXPECT_EQ(parsed.Value("--version"), "");
    EXPECT_EQ(parsed.Value("identity"), "");
    EXPECT_TRUE(parsed.HasFlag("--dry-run"));
    EXPECT_FALSE(parsed.HasFlag("--yes"));
    EXPECT_FALSE(parsed.HasFlag("--identity"));
}

// Equality does not look at the option contents: a copy equals its origin, while a second parse of
// the very same arguments does not. Code that wants to compare contents has to go through Values
// and Flags, as Describe does.
TEST(CliArgumentsTest, PrintsAsRecordAndComparesItsOptionsByIdentity) {
    const Args args = {"list", "--manager", "npm", "--json"};
    const auto parsed = CliArguments::Parse(args);
    EXPECT_EQ(parsed.ToString(), "CliArguments { Command = list, Values = [--manager = npm], Flags = [--json] }");
    const auto copy = parsed;
    EXPECT_EQ(copy, parsed);
    EXPECT_NE(CliArguments::Parse(args), parsed);
}

} // namespace
