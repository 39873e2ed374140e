#pragma once
// Splitting a Windows command line into its arguments, by the rules with which Windows programs
// read theirs. A child started from one argument text therefore gets the same arguments on every
// platform.
//
// Arguments are separated by blanks and tabs. Double quotes group text with blanks into one
// argument and are dropped; inside quotes, two double quotes give one literal quote. Backslashes
// are literal except before a double quote: 2n backslashes before a quote give n backslashes and
// the quote groups; 2n+1 give n backslashes and a literal quote. An argument written as "" is an
// empty argument.

#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

// A whole command line whose first argument is the program name. The program name ends at the
// first blank or tab outside double quotes; its quotes are dropped and its backslashes are always
// literal. The rest is split as SplitWindowsArguments does. Empty for an empty text.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// The arguments that follow the program name (the argument text of a process start).
std::vector<std::string> SplitWindowsArguments(std::string_view arguments);

} // namespace Lumapak::Platform
