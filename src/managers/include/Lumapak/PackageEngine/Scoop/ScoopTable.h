#pragma once
// Scoop's listing commands print PowerShell tables: a header row, an underline row of dashes, then
// one row per item, each column padded to the underline's width in console columns (a wide East
// Asian character takes two), and Scoop colours some rows with terminal codes. ScoopTable reads
// such rows after removing the colour codes; column starts are display columns and indexes into a
// line are UTF-8 byte offsets. Stateless; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Scoop {

using ColumnStarts = std::vector<std::size_t>;

class ScoopTable {
public:
    // The line without its colour and style codes (ESC "[" digits and semicolons "m"); the line
    // unchanged when it holds no escape character. Other escape sequences are left as they are.
    static std::string StripAnsiSequences(std::string_view line);
    // None unless the line holds "---"; otherwise the display column of the first dash of every
    // run of dashes, left to right.
    static std::optional<ColumnStarts> ReadColumnStarts(std::string_view line);
    // The trimmed text from display column starts[index] up to starts[index + 1] (to the line's end
    // for the last column or a shorter line); empty when the line ends at or before the column's
    // start or there is no such column.
    static std::string ReadColumn(std::string_view line, const ColumnStarts& starts, std::size_t index);
    // The output's lines as a stream reader gives them: ended by "\n", "\r\n" or "\r", a last line
    // without an end kept, nothing after a final line end.
    static std::vector<std::string> SplitLines(std::string_view output);
};

// Reads one table from a command's output, pushed a line at a time, so a running command's rows are
// read as they come: lines up to the underline row are skipped (blank lines, warnings, the header),
// the underline row gives the column starts, and after it every line that is not blank is a data
// row, provided the table has at least the columns the caller needs.
class ScoopTableReader {
public:
    explicit ScoopTableReader(std::size_t requiredColumns) : requiredColumns_(requiredColumns) {}

    // The data row this line is, cut into one trimmed text per column of the table; none for any
    // other line.
    std::optional<std::vector<std::string>> Add(std::string_view line);
    // The underline row's column starts, once it was read.
    const std::optional<ColumnStarts>& Starts() const noexcept { return starts_; }

    // Every data row of a whole output's lines.
    static std::vector<std::vector<std::string>> ReadRows(std::span<const std::string> lines,
                                                          std::size_t requiredColumns);

private:
    std::size_t requiredColumns_;
    std::optional<ColumnStarts> starts_;
};

} // namespace Lumapak::PackageEngine::Scoop
