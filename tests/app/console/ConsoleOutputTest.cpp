/*
 * Pins down, character for character, the text the console program prints for a reply. Small
 * builders fill reply objects, which go through ConsoleOutput in text or JSON form and are
 * compared with literal strings. The text form is also fed control characters and broken UTF-8,
 * because tool output can reach the terminal through it. The tests share no state and need no
 * order.
 */
#include "VKZ/UpdateManager/Cli/ConsoleOutput.h"

#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using VKZ::UpdateManager::Cli::ConsoleOutput;
using VKZ::UpdateManager::Core::CliJsonContext;
using VKZ::UpdateManager::Core::CliManager;
using VKZ::UpdateManager::Core::CliOutput;
using VKZ::UpdateManager::Core::CliPackage;

// Source gets a fixed value that no expected text contains, so the exact comparisons also show
// that the text form leaves it out.
CliPackage Package(std::string manager, std::string id, std::string installed, std::string offered,
                   std::string environment, std::string identity) {
    CliPackage package;
    package.Manager = std::move(manager);
    package.Id = std::move(id);
    package.InstalledVersion = std::move(installed);
    package.OfferedVersion = std::move(offered);
    package.Environment = std::move(environment);
    package.Identity = std::move(identity);
    package.Source = "https://example.org/";
    return package;
}

// Error keeps its default here; a case that needs one sets it on the finished entry.
CliManager Manager(std::string id, std::string environment, std::string status) {
    CliManager manager;
    manager.Id = std::move(id);
    manager.Environment = std::move(environment);
    manager.Status = std::move(status);
    return manager;
}

CliOutput Output(std::string command, std::string status) {
    CliOutput output;
    output.Command = std::move(command);
    output.Status = std::move(status);
    return output;
}

TEST(ConsoleOutputTest, TextFormPrintsTheSeparatorsAndLineEndsOfEachShape) {
    auto failure = Output("install", "error");
    failure.Error = "install ben\u00f6tigt --manager, --id und --source; Python/Projekte zus\u00e4tzlich --context.";

    auto listing = Output("updates", "partial");
    listing.Packages = {Package("pip", "requests", "2.31.0", "2.32.3", "Python 3.12", "vkz1-01"),
                        Package("winget", "Vendor.App", "", "", "", "vkz1-02")};
    listing.Managers = {Manager("pip", "Python 3.12", "Bereit"), Manager("npm", "", "Fehler")};
    listing.Managers[1].Error = "Die Paketsuche konnte nicht vollst\u00e4ndig ausgef\u00fchrt werden.";
    // Two default operations are enough: any line printed for them would break the exact match
    // below.
    listing.Operations.resize(2);

    // The line end passed in closes each entry, while breaks inside an entry stay a bare "\n" plus
    // two spaces. Empty values keep their separators: without versions, "winget Vendor.App" is
    // followed by two spaces, the arrow and one space.
    const struct {
        const char* Name;
        CliOutput Output;
        std::string Expected;
    } cases[] = {
        {"nothing to list", Output("status", "ok"), "status: ok\r\n"},
        {"failure reply", failure,
         "install: error\r\n"
         "install ben\u00f6tigt --manager, --id und --source; Python/Projekte zus\u00e4tzlich --context.\r\n"},
        {"managers before packages, a manager's error below it, operations left out", listing,
         "updates: partial\r\n"
         "pip \u00b7 Python 3.12: Bereit\r\n"
         "npm \u00b7 : Fehler\n  Die Paketsuche konnte nicht vollst\u00e4ndig ausgef\u00fchrt werden.\r\n"
         "pip requests 2.31.0 \u2192 2.32.3\n  Python 3.12\n  vkz1-01\r\n"
         "winget Vendor.App  \u2192 \n  \n  vkz1-02\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ConsoleOutput::Format(false, c.Output, "\r\n"), c.Expected);
    }
}

TEST(ConsoleOutputTest, JsonFormIsTheOutputDocumentWithOneLineEnd) {
    auto failure = Output("--bogus", "error");
    failure.Error = "Unbekannter Befehl. vkz --help zeigt die verf\u00fcgbaren Befehle.";
    const auto text = ConsoleOutput::Format(true, failure);
    EXPECT_EQ(text, CliJsonContext::WriteOutput(failure) + "\n");
    // Line breaks inside the document are "\r\n" although the one appended after it is "\n"; empty
    // lists are written as [] rather than left out.
    EXPECT_NE(text.find("\r\n  \"packages\": [],\r\n  \"managers\": [],\r\n  \"operations\": [],\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("verf\\u00FCgbaren"), std::string::npos);
}

TEST(ConsoleOutputTest, WriteSendsTheFormattedOutputToTheWriter) {
    std::ostringstream writer;
    ConsoleOutput::Write(writer, false, Output("scan", "ok"));
    EXPECT_EQ(writer.str(), "scan: ok" + std::string(ConsoleOutput::LineEnd));
}

TEST(ConsoleOutputTest, ControlCharactersOtherThanLineFeedLeaveOutsideTexts) {
    // Only the control character itself goes, so ESC "[2J" leaves a harmless-looking "[2J". The
    // bytes C2 9B are valid UTF-8 for the control U+009B and vanish, whereas FF and a lone C3 are
    // invalid and become one U+FFFD (EF BF BD) each. Some literals are split because a hex escape
    // swallows every hex digit after it: "\x0c" directly followed by "c" would be a single escape.
    // The explicit length 8 keeps the embedded NUL.
    const struct {
        std::string Text;
        std::string Printed;
    } cases[] = {
        {"\x1b[2J\x1b]0;Titel\x07Name", "[2J]0;TitelName"},
        {"1.0\r2.0", "1.02.0"},
        {"Zeile 1\nZeile 2", "Zeile 1\nZeile 2"},
        {"a\tb\x0b\x0c"
         "c",
         "abc"},
        {std::string("vor\0nach", 8), "vornach"},
        {"DEL\x7f", "DEL"},
        {"C1 \xc2\x9b"
         "31m \xc2\x85"
         "x",
         "C1 31m x"},
        {"kaputt \xff\xc3", "kaputt \xef\xbf\xbd\xef\xbf\xbd"},
        {"M\u00fcller \u00b7 \u2192 \U0001F600", "M\u00fcller \u00b7 \u2192 \U0001F600"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ConsoleOutput::PrintableText(c.Text), c.Printed);
    }

    // Puts control characters into the command, error, manager and package fields, so a field
    // printed without filtering shows up. The lone 9B after version 2 is invalid UTF-8 and prints
    // as U+FFFD; the line feed in the error survives.
    auto output = Output("list\x1b[8m", "error");
    output.Error = "Tool sagt:\n\x1b[31mrot\x1b[0m";
    output.Managers = {Manager("npm\x1b", "Umgebung\r", "Bereit\x07")};
    output.Packages = {Package("npm", "evil\x1b]8;;x\x1b\\", "1\x1b[A", "2\x9b", "Env\x1b", "id\x1b")};
    const auto text = ConsoleOutput::Format(false, output, "\n");
    EXPECT_EQ(text, "list[8m: error\n"
                    "Tool sagt:\n[31mrot[0m\n"
                    "npm \u00b7 Umgebung: Bereit\n"
                    "npm evil]8;;x\\ 1[A \u2192 2\xef\xbf\xbd\n  Env\n  id\n");
    // The JSON form keeps every character, escaped.
    EXPECT_NE(ConsoleOutput::Format(true, output).find("\\u001B[31mrot"), std::string::npos);
}

} // namespace
