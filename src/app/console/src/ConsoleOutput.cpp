/*
 * Turns a reply's output into text and writes it as one block. Format either hands the whole
 * output to the JSON writer or builds the text form, in which each value passes through
 * PrintableText while the fixed separators are appended as they are.
 */
#include "VKZ/UpdateManager/Cli/ConsoleOutput.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

namespace VKZ::UpdateManager::Cli {

namespace Text = Lumapak::Core::Text;

std::string ConsoleOutput::PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // DecodeUtf8 moves pos past what it read, which is why the loop has no step of its own. An
        // escape sequence loses only its control character: ESC followed by "[31m" leaves "[31m"
        // as plain text.
        const char32_t c = Text::DecodeUtf8(text, pos);
        if (c == U'\n' || !Text::IsControl(c)) {
            Text::AppendUtf8(out, c);
        }
    }
    return out;
}

std::string ConsoleOutput::Format(bool json, const Core::CliOutput& output, std::string_view lineEnd) {
    if (json) {
        return Core::CliJsonContext::WriteOutput(output) + std::string(lineEnd);
    }
    std::string out;
    const auto add = [&out](std::string_view value) { out += PrintableText(value); };
    const auto endLine = [&] { out += lineEnd; };

    add(output.Command);
    out += ": ";
    add(output.Status);
    endLine();
    if (output.Error) {
        add(*output.Error);
        endLine();
    }
    for (const auto& manager : output.Managers) {
        add(manager.Id);
        out += " \u00B7 ";
        add(manager.Environment);
        out += ": ";
        add(manager.Status);
        if (manager.Error) {
            // Why the manager failed, so that a partial reply says it in the text form too.
            out += "\n  ";
            add(*manager.Error);
        }
        endLine();
    }
    // A package reads, for example, "pip abc 1.0 → 1.1", with environment and identity indented on
    // the next two lines.
    for (const auto& package : output.Packages) {
        add(package.Manager);
        out += ' ';
        add(package.Id);
        out += ' ';
        add(package.InstalledVersion);
        out += " \u2192 ";
        add(package.OfferedVersion);
        out += "\n  ";
        add(package.Environment);
        out += "\n  ";
        add(package.Identity);
        endLine();
    }
    return out;
}

void ConsoleOutput::Write(std::ostream& writer, bool json, const Core::CliOutput& output) {
    writer << Format(json, output);
    writer.flush();
    // Tested after the flush, since a buffered write may fail only then. The stream keeps its
    // error state, so an earlier failure raises here too.
    if (!writer) {
        throw Lumapak::Core::IoError("Die Antwort konnte nicht in die Standardausgabe geschrieben werden.");
    }
}

} // namespace VKZ::UpdateManager::Cli
