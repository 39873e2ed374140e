#pragma once
// How a user's custom command text (one or several lines) becomes one command interpreter run:
// the lines run one after the other, each whatever the previous one's exit code was, and the run's
// exit code is the last line's. On Windows that is cmd.exe with the lines joined by "&"; here it
// is /bin/sh with the lines joined by line feeds (a "&" would send a line to the background there).

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

enum class CommandShell {
    // cmd.exe /C, lines joined by "&".
    WindowsCommandProcessor,
    // /bin/sh -c, lines joined by line feeds.
    PosixShell,
};

// The interpreter of the system the program runs on.
CommandShell HostCommandShell();

// The command as the interpreter gets it: every carriage return becomes a line feed, every pair of
// line feeds (left to right, without overlap) one line feed, and every line feed the shell's
// separator. So "A\r\nB" gives "A&B" for cmd.exe, and an empty line between two gives two
// separators in a row.
std::string JoinCommandLines(std::string_view text, CommandShell shell);

// The program and arguments that run a joined command.
struct ShellInvocation {
    // The interpreter's full path.
    std::string FileName;
    // The Windows argument text ("/C " + command), empty for the POSIX shell.
    std::string Arguments;
    // The arguments one by one ("-c", command), empty for cmd.exe.
    std::vector<std::string> ArgumentList;
    bool operator==(const ShellInvocation&) const = default;
};

// cmd.exe is taken from the SystemRoot variable's System32 folder (C:\Windows when unset).
ShellInvocation InvocationFor(std::string_view joinedCommand, CommandShell shell);

} // namespace Lumapak::PackageEngine::Operations
