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

// The argument text that SplitWindowsArguments (and every program reading its arguments by the
// Windows rules) reads back as exactly `arguments`. An argument is quoted only when it is empty or
// holds a blank, a tab, a line break or a double quote. Raises std::invalid_argument for an
// argument holding a null character, which no command line can carry.
std::string JoinWindowsArguments(const std::vector<std::string>& arguments);

// The same for the arguments of a batch file, which the command interpreter reads first: it
// expands %NAME% anywhere and takes & | < > ^ ( ) outside double quotes as its own, and a double
// quote inside an argument would turn its quoting off. Every argument with anything but letters,
// digits and . _ - : \ / is quoted; one holding a double quote, a percent sign, a line break or a
// null character cannot be carried safely and raises std::invalid_argument.
std::string JoinBatchArguments(const std::vector<std::string>& arguments);

} // namespace Lumapak::Platform
