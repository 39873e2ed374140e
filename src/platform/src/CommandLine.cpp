#include "Lumapak/Platform/CommandLine.h"

namespace Lumapak::Platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view text, std::size_t& i) {
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
}

// One argument starting at `i` (not at a blank); leaves `i` after it.
std::string NextArgument(std::string_view text, std::size_t& i) {
    std::string argument;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 != 0) {
                    argument.push_back('"');
                    ++i;
                }
                // An even count leaves the quote to the next round, where it groups.
            } else {
                argument.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                argument.push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if (IsBlank(c) && !quoted) {
            break;
        }
        argument.push_back(c);
        ++i;
    }
    return argument;
}

void AppendArguments(std::string_view text, std::size_t i, std::vector<std::string>& out) {
    for (;;) {
        SkipBlanks(text, i);
        if (i >= text.size()) {
            return;
        }
        out.push_back(NextArgument(text, i));
    }
}

} // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine) {
    std::vector<std::string> out;
    if (commandLine.empty()) {
        return out;
    }
    std::string program;
    bool quoted = false;
    std::size_t i = 0;
    for (; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (IsBlank(c) && !quoted) {
            break;
        } else {
            program.push_back(c);
        }
    }
    out.push_back(std::move(program));
    AppendArguments(commandLine, i, out);
    return out;
}

std::vector<std::string> SplitWindowsArguments(std::string_view arguments) {
    std::vector<std::string> out;
    AppendArguments(arguments, 0, out);
    return out;
}

} // namespace Lumapak::Platform
