/*
 * Turns command text of several lines into one command, and that into the program and arguments to
 * run it with cmd.exe or /bin/sh. JoinCommandLines comes first, and both steps need the same
 * shell.
 */
#include "Lumapak/PackageEngine/Operations/CustomCommandShell.h"

#include "Lumapak/Platform/Environment.h"

namespace Lumapak::PackageEngine::Operations {

CommandShell HostCommandShell() {
#ifdef _WIN32
    return CommandShell::WindowsCommandProcessor;
#else
    return CommandShell::PosixShell;
#endif
}

std::string JoinCommandLines(std::string_view text, CommandShell shell) {
    std::string lines(text);
    for (auto& c : lines) {
        if (c == '\r') {
            c = '\n';
        }
    }
    // Each pair of newlines becomes one, undoing the doubling of "\r\n": "a\r\nb" turns into
    // "a\n\nb", then "a\nb", and for cmd.exe "a&b".
    std::string halved;
    halved.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        halved += lines[i];
        if (lines[i] == '\n' && i + 1 < lines.size() && lines[i + 1] == '\n') {
            ++i;
        }
    }
    if (shell == CommandShell::PosixShell) {
        return halved;
    }
    for (auto& c : halved) {
        if (c == '\n') {
            c = '&';
        }
    }
    return halved;
}

ShellInvocation InvocationFor(std::string_view joinedCommand, CommandShell shell) {
    if (shell == CommandShell::PosixShell) {
        return {"/bin/sh", "", {"-c", std::string(joinedCommand)}};
    }
    auto root = Platform::GetEnvironmentVariable("SystemRoot").value_or("");
    if (root.empty()) {
        root = "C:\\Windows";
    }
    // Trailing separators go, so that "C:\Windows\" does not yield a doubled one.
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    return {root + "\\System32\\cmd.exe", "/C " + std::string(joinedCommand), {}};
}

} // namespace Lumapak::PackageEngine::Operations
