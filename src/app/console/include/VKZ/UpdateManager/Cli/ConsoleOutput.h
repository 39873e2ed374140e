#pragma once
// What the console program prints of one reply: its output as short text lines for people, or as
// one JSON document for scripts ("--json"). Called once per run, for a normal reply and a failure
// reply alike, with the standard output the program saved at start.

#include "VKZ/UpdateManager/Core/CliReply.h"

#include <ostream>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Cli {

class ConsoleOutput {
public:
    // The console writer's own line end on this platform.
    static constexpr std::string_view LineEnd = "\n";

    // Formats the output and writes it to the writer in one piece, then flushes it. Raises IoError
    // "Die Antwort konnte nicht in die Standardausgabe geschrieben werden." when the writer fails
    // (a full disk, a reader that closed the pipe) or had failed before.
    static void Write(std::ostream& writer, bool json, const Core::CliOutput& output);

    // The text Write writes, each line ending in lineEnd.
    // JSON: the document of CliJsonContext::WriteOutput (indented, CR LF inside) and one lineEnd.
    // Text: "command: status"; the error alone when there is one; per manager "id · environment:
    // status", and when the manager carries an error, a line feed, two blanks and the error; per package "manager id
    // installed → offered", then a line feed, two blanks and the environment, then a line feed, two blanks and the
    // identity. Operations are left out. Managers come before packages. In every value taken from the output, control
    // characters other than the line feed are removed and bytes that are no UTF-8 become U+FFFD, so that names,
    // versions and error texts from tools and feeds cannot drive the user's terminal.
    static std::string Format(bool json, const Core::CliOutput& output, std::string_view lineEnd = LineEnd);

    // The text with its control characters except the line feed removed and its bytes that are no
    // UTF-8 replaced by U+FFFD.
    static std::string PrintableText(std::string_view text);
};

} // namespace VKZ::UpdateManager::Cli
