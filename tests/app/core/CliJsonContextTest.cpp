/*
 * Checks the JSON form of CLI requests and replies in both directions. Three builders supply a
 * partial listing, a refused install and a failed update; their written text must match fixture
 * files exactly, and reading those files must give equal replies back. The other tests use inline
 * documents for string arrays, for members that are unknown, missing or null, and for input that
 * must raise CliJsonError. A document that is just null is no error and reads as an empty
 * optional. Changing a literal in a builder means changing its fixture too.
 */
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include "Lumapak/Core/Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace VKZ::UpdateManager::Core;
using VkzTest::FixturePath;
using VkzTest::ReadFile;

// The umlaut and the backslashes make these values depend on the writer's escaping; packages and
// the pip manager share them.
const std::string PipEnvironment = "Python 3.12 (C:\\Users\\J\u00fcrgen\\venv)";
const std::string PipInterpreter = "C:\\Users\\J\u00fcrgen\\venv\\Scripts\\python.exe";

// Mixes filled and empty fields: one manager works and has no error, the other fails with a text
// full of quotes, > and &, characters that test the escaping.
CliReply ListReply() {
    CliOutput output;
    output.Command = "list";
    output.Status = "partial";
    output.Packages = {
        {"vkz1-0123", "pip", "requests", "https://pypi.org/simple", PipEnvironment, PipInterpreter, "", "", "2.31.0",
         "2.32.3", true},
        {"vkz1-4567", "pip", "urllib3", "https://pypi.org/simple", PipEnvironment, PipInterpreter, "user", "x64",
         "2.2.1", "", false},
    };
    output.Managers = {
        {"pip", PipEnvironment, "Bereit", PipInterpreter, "24.0", true, true, std::nullopt},
        {"npm", "System", "Fehler", "", "", false, false, "npm ls: \"kaputt\" > 1 & 'x'"},
    };
    return {4, output};
}

CliReply ErrorReply() {
    CliOutput output;
    output.Command = "install";
    output.Status = "error";
    output.Error = "install ben\u00f6tigt --manager, --id und --source; Python/Projekte zus\u00e4tzlich --context.";
    return {2, output};
}

CliReply UpdateReply() {
    CliOutput output;
    output.Command = "update";
    output.Status = "failed";
    output.Packages = {{"vkz1-89AB", "winget", "Tom&Jerry's.App", "https://cdn.winget.microsoft.com/cache", "System",
                        "", "machine", "x64", "1.0", "2.0+build", true}};
    HistoryEntry ran;
    // Parse gives something to dereference, so this literal and the time below must stay valid.
    ran.Id = *Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ran.Time = *DateTimeOffset::ParseIso("2025-03-01T18:00:00.1234567+01:00");
    ran.Identity = "vkz1-89AB";
    ran.PackageId = "Tom&Jerry's.App";
    ran.ManagerId = "winget";
    ran.Operation = "Update";
    ran.InstalledVersion = "1.0";
    ran.TargetVersion = "2.0+build";
    ran.Status = "Unbest\u00e4tigt (Neustart erforderlich)";
    ran.Log = "Zeile 1\r\n<b>\tTab\x01\x1b[31m \U0001F600\\";
    ran.Target = HistoryTarget{"winget", InstallationContext("machine", "", "", "", "", "x64"), "2.0+build", "x64"};
    // Leaves Id, Log and Target unset, so the fixture also covers an entry's defaults beside the
    // full one.
    HistoryEntry removed;
    // In UTC this is 2026-01-01T04:59:59.5, so a writer or reader that dropped the offset would
    // even change the year.
    removed.Time = *DateTimeOffset::ParseIso("2025-12-31T23:59:59.5-05:00");
    removed.Identity = "vkz1-89AB";
    removed.PackageId = "Tom&Jerry's.App";
    removed.ManagerId = "winget";
    removed.Operation = "Uninstall";
    removed.InstalledVersion = "2.0";
    removed.Status = "Fehlgeschlagen";
    output.Operations = {ran, removed};
    return {5, output};
}

TEST(CliJsonContextTest, RepliesOfEveryShapeWriteTheGoldenDocumentAndReadBack) {
    const struct {
        const char* Fixture;
        CliReply Reply;
    } cases[] = {
        {"cli-reply-list.json", ListReply()},
        {"cli-reply-error.json", ErrorReply()},
        {"cli-reply-update.json", UpdateReply()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fixture);
        const auto golden = ReadFile(FixturePath(c.Fixture));
        EXPECT_EQ(CliJsonContext::WriteReply(c.Reply), golden);
        // Reads the fixture instead of the text just written, so a fault shared by writer and
        // reader cannot cancel itself out.
        const auto read = CliJsonContext::ReadReply(golden);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.Reply);
        EXPECT_EQ(read->Output.Operations.size(), c.Reply.Output.Operations.size());
    }
}

TEST(CliJsonContextTest, OutputAloneIsTheReplysOutputMember) {
    const auto reply = UpdateReply();
    const auto output = CliJsonContext::WriteOutput(reply.Output);
    // The two-space indent shows that the output is written as a root, not cut out of a reply at
    // its deeper level. An unset error appears as null and is not left out.
    EXPECT_TRUE(output.starts_with("{\r\n  \"schemaVersion\": 1,\r\n  \"command\": \"update\",\r\n"));
    EXPECT_TRUE(output.ends_with("\r\n  \"error\": null\r\n}"));
    EXPECT_EQ(CliJsonContext::ReadOutput(output), reply.Output);
    EXPECT_EQ(CliJsonContext::ReadOutput("null"), std::nullopt);
}

TEST(CliJsonContextTest, RequestIsAnIndentedArrayOfTexts) {
    const std::vector<std::string> arguments = {"search", "--query", "M\u00fcller & S\u00f6hne", "--json"};
    const auto json = CliJsonContext::WriteStringArray(arguments);
    EXPECT_EQ(json, "[\r\n  \"search\",\r\n  \"--query\",\r\n  \"M\\u00FCller \\u0026 S\\u00F6hne\",\r\n"
                    "  \"--json\"\r\n]");
    EXPECT_EQ(CliJsonContext::WriteStringArray({}), "[]");

    const auto read = CliJsonContext::ReadStringArray(json);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 4u);
    EXPECT_EQ((*read)[2], "M\u00fcller & S\u00f6hne");
    EXPECT_EQ(CliJsonContext::ReadStringArray("null"), std::nullopt);
    // Two levels of optional keep a null document apart from a null element: the first gives no
    // vector, the second a vector with an empty entry.
    const auto withNull = CliJsonContext::ReadStringArray("[\"list\", null]");
    ASSERT_TRUE(withNull.has_value());
    EXPECT_EQ(*withNull, (std::vector<std::optional<std::string>>{"list", std::nullopt}));
    EXPECT_EQ(CliJsonContext::ReadStringArray("[]"), std::vector<std::optional<std::string>>{});
}

TEST(CliJsonContextTest, ReadingSkipsUnknownMembersAndDefaultsMissingOnes) {
    const auto reply = CliJsonContext::ReadReply(
        R"({"exitCode": 3, "ExitCode": 9, "extra": {"deep": [1, 2]}, "output": {"command": "status",
            "Status": "ok", "packages": null, "managers": [{"id": "npm", "error": null, "status": null}],
            "operations": [{"status": "Erfolgreich verifiziert", "target": null}]}})");
    ASSERT_TRUE(reply.has_value());
    // Names match by exact case: ExitCode with 9 comes later but does not replace 3, and the
    // capitalised Status below is skipped as unknown, which leaves the status empty.
    EXPECT_EQ(reply->ExitCode, 3);
    EXPECT_EQ(reply->Output.Command, "status");
    EXPECT_EQ(reply->Output.Status, "");
    EXPECT_TRUE(reply->Output.Packages.empty());
    ASSERT_EQ(reply->Output.Managers.size(), 1u);
    EXPECT_EQ(reply->Output.Managers[0].Id, "npm");
    EXPECT_EQ(reply->Output.Managers[0].Status, "");
    EXPECT_EQ(reply->Output.Managers[0].Error, std::nullopt);
    ASSERT_EQ(reply->Output.Operations.size(), 1u);
    EXPECT_EQ(reply->Output.Operations[0].Status, "Erfolgreich verifiziert");
    EXPECT_EQ(reply->Output.Operations[0].Target, std::nullopt);
    EXPECT_EQ(reply->Output.Error, std::nullopt);
    EXPECT_EQ(CliJsonContext::ReadReply(" null "), std::nullopt);
}

TEST(CliJsonContextTest, DocumentsThatDoNotFitRaiseTheJsonError) {
    std::string deep;
    // Builds 70 opening brackets that are never closed; the last case puts them where error
    // expects a text.
    for (int i = 0; i < 70; ++i) {
        deep += "[";
    }
    // Some refusals contrast with the lenient test above: output may be neither missing nor null,
    // and a null allowed fails although a null status reads as empty. 2147483648 is one more than
    // a signed 32-bit integer holds, and the \xff byte is not valid UTF-8.
    const std::string cases[] = {
        "",
        "{",
        "{\"exitCode\": 0, \"output\": {},}",
        "// note\n{\"exitCode\": 0, \"output\": {}}",
        "{\"exitCode\": 0}",
        "{\"exitCode\": 0, \"output\": null}",
        "{\"exitCode\": \"0\", \"output\": {}}",
        "{\"exitCode\": 1.5, \"output\": {}}",
        "{\"exitCode\": 2147483648, \"output\": {}}",
        "{\"exitCode\": null, \"output\": {}}",
        "{\"exitCode\": 0, \"output\": {\"packages\": [{\"allowed\": null}]}}",
        "{\"exitCode\": 0, \"output\": {\"packages\": {}}}",
        "{\"exitCode\": 0, \"output\": {\"operations\": [{\"id\": \"no-guid\"}]}}",
        "{\"exitCode\": 0, \"output\": {\"operations\": [{\"time\": \"gestern\"}]}}",
        "{\"exitCode\": 0, \"output\": {\"command\": \"\xff\"}}",
        "[]",
        "{\"exitCode\": 0, \"output\": {\"error\": " + deep + "}}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // A try block instead of EXPECT_THROW, because the caught object itself is examined for
        // its exact type and its name.
        try {
            (void)CliJsonContext::ReadReply(text);
            ADD_FAILURE() << "read";
        } catch (const CliJsonError& error) {
            // Never exactly invalid data, which the command model tells apart.
            EXPECT_NE(typeid(error), typeid(Lumapak::Core::InvalidDataError));
            EXPECT_STREQ(error.TypeName(), "CliJsonError");
        }
    }
    for (const char* text : {"{}", "[1]", "[\"a\", [\"b\"]]", "\"list\""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)CliJsonContext::ReadStringArray(text), CliJsonError);
    }
}

} // namespace
