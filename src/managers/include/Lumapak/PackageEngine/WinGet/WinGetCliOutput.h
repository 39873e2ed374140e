#pragma once
// The line readers of winget.exe's output beside its tables: the lines that report a failed
// listing, the notice about pinned packages, the version list of "show --versions", the lines of
// "pin list" and the JSON lines of "source export".

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class WinGetCliOutput {
public:
    // The line, without its leading white space, begins (ordinal, ignoring case) with "Failed
    // when searching source", "Failed when opening source" or "Failed in attempting to update the
    // source".
    static bool IsListingFailureLine(std::string_view line);
    // The first line of the standard output lines, then of the standard error text split at
    // "\n", that reports a failed listing.
    static std::optional<std::string> FirstListingFailureLine(std::span<const std::string> outputLines,
                                                              std::string_view errorText);
    // The line holds (ordinal, case-sensitive) "have pins": winget's notice that pinned packages
    // were left out, which the update listing drops before it reads the tables.
    static bool IsPinsNotice(std::string_view line);
    // The versions "show --versions" printed: every line after the first one holding "---",
    // trimmed, empty lines included; none without such a line.
    static std::vector<std::string> ParseVersionList(std::span<const std::string> lines);
    // A line of "pin list" without its trailing carriage returns.
    static std::string_view CleanPinListLine(std::string_view line);

    // The source name of one "source export" line: a JSON object whose member "Name" (exactly so
    // spelled) is a text that is not empty or white space. A line that is no JSON object, whose
    // "Name" is no text, or whose name is missing, null or blank gives none; other members are
    // ignored.
    static std::optional<std::string> ExportedSourceName(std::string_view line);
    // ExportedSourceName of every line, in order, skipping the lines that give none.
    static std::vector<std::string> ParseExportedSourceNames(std::span<const std::string> lines);
};

} // namespace Lumapak::PackageEngine::WinGet
