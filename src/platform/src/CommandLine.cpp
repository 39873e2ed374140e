#include "Lumapak/Platform/CommandLine.h"

#include <algorithm>
#include <stdexcept>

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

namespace {

// Writes `argument` in double quotes so that the Windows rules read it back unchanged: backslashes
// are doubled where a double quote follows them (one written or the closing one).
void AppendQuoted(std::string& out, std::string_view argument) {
    out.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
}

void RefuseNull(std::string_view argument) {
    if (argument.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("A command-line argument cannot hold a null character.");
    }
}

bool IsBatchPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':' || c == '\\' || c == '/';
}

} // namespace

std::string JoinWindowsArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        RefuseNull(argument);
        if (!out.empty()) {
            out.push_back(' ');
        }
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += argument;
        } else {
            AppendQuoted(out, argument);
        }
    }
    return out;
}

std::string JoinBatchArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        RefuseNull(argument);
        if (argument.find_first_of("\"%\r\n") != std::string::npos) {
            throw std::invalid_argument("The argument \"" + argument +
                                        "\" cannot be passed to a batch file safely: the command interpreter "
                                        "would read its double quote, percent sign or line break itself.");
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        if (!argument.empty() && std::all_of(argument.begin(), argument.end(), IsBatchPlain)) {
            out += argument;
        } else {
            AppendQuoted(out, argument);
        }
    }
    return out;
}

} // namespace Lumapak::Platform
