#pragma once
// Predicates and quoting rules that keep package identifiers, versions, option values, search
// queries and file names from being read as something else by a tool's command line, a shell or
// the file system. All are pure functions of their arguments.
//
// "Characters" are counted in UTF-16 code units, as the Windows program counts them; a letter or
// digit outside the Basic Multilingual Plane is classified by its code point.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Processes {

// True when the value holds none of the 25 shell metacharacters (; & | $ ` ( ) [ ] { } < > ' " % ! ^
// # CR LF TAB VT FF and the blank). An absent value counts as empty and is inert.
bool IsCommandLineInertValue(std::optional<std::string_view> value);

// False for an empty identifier, one that starts with "-" or "/", one that holds a control
// character (U+0000-U+001F, U+007F-U+009F) and, unless white space is allowed, one that holds
// white space.
bool IsOptionSafeIdentifier(std::string_view identifier, bool allowWhiteSpace);

// True when the text holds a control character (U+0000-U+001F, U+007F-U+009F): such a text is
// refused as a query even where it reaches the tool as one argument.
bool HoldsControlCharacter(std::string_view text);

// True for the empty value; false when it starts with "-" or "/" or holds a control character.
bool IsOptionSafeValue(std::string_view value);

// 1 to 128 characters: an ASCII letter or digit, then ASCII letters, digits and + - . : _ ~.
bool IsValidPackageVersion(std::string_view version);

// 1 to 256 characters: a letter or decimal digit of any script (or "@" and one), then letters,
// decimal digits and * + - . / : = @ ^ _ ~.
bool IsValidPackageIdentifier(std::string_view identifier);

// The argument as one argument of a Windows command line: always in double quotes, a double quote
// escaped with a backslash, backslashes doubled before a double quote and before the closing quote.
std::string EscapeCommandLineArgument(std::string_view argument);

// A PowerShell single-quoted literal of the value: double quotes and control characters dropped,
// every character that PowerShell reads as a single quote (' and U+2018 to U+201B) doubled.
std::string EscapePowerShellSingleQuoted(std::string_view value);
// "-NoProfile -ExecutionPolicy Bypass -Command \"& '<script>'\" ": PowerShell running the script
// through the call operator, its path an EscapePowerShellSingleQuoted literal, so no character of
// the path can end the literal or start another command. Ends with a blank; a caller appends the
// script's arguments.
std::string PowerShellScriptCallArguments(std::string_view scriptPath);

// The search query with control characters and ! " # $ % & ' ( ) ; < > ? [ \ ] ^ { | } ~ ` removed.
// A query that would then begin with "-" or "/" (after leading white space) would reach the tool as
// an option and is refused: the answer is the empty text, so no manager is asked.
std::string EnsureSafeQueryString(std::string_view query);

// The name with the characters that a file name cannot hold removed, made safe against the
// reserved device names (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT with a superscript
// 1, 2 or 3) by an "_" in front.
std::string MakeValidFileName(std::string_view name);

// The first custom argument that a shell would reinterpret when the manager's command line is read
// by a shell, or none. A command line that a shell interprets is checked even when its call
// arguments are passed as a vector: the custom arguments still reach the shell.
std::optional<std::string> FindShellReinterpretedArgument(const std::vector<std::string>& customArguments,
                                                          bool commandLineIsShellInterpreted);

} // namespace Lumapak::Core::Processes

namespace Lumapak::Core::CoreTools {
using Processes::EnsureSafeQueryString;
using Processes::EscapeCommandLineArgument;
using Processes::EscapePowerShellSingleQuoted;
using Processes::FindShellReinterpretedArgument;
using Processes::HoldsControlCharacter;
using Processes::IsCommandLineInertValue;
using Processes::IsOptionSafeIdentifier;
using Processes::IsOptionSafeValue;
using Processes::IsValidPackageIdentifier;
using Processes::IsValidPackageVersion;
using Processes::MakeValidFileName;
using Processes::PowerShellScriptCallArguments;
} // namespace Lumapak::Core::CoreTools
