#pragma once
// winget.exe prints its lists as console tables: a header line, a separator of dashes, then one
// line per row, columns aligned by display width (Text::DisplayWidth: East Asian wide characters
// take two columns).
// Header names are localised and may hold blanks, cells may be cut and end in "…", and a long
// cell may push into the next column. WinGetTableLayout turns a header and its separator into
// column starts and cuts row lines into cells; WinGetTableReader cuts a stream of output lines
// into tables. Texts are UTF-8; character indexes are byte offsets into them.

#include "Lumapak/Core/Text/DisplayWidth.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

struct WinGetTable;

class WinGetTableLayout {
public:
    // What a known (localised) header name stands for. Only Available and Match are told apart by
    // the layout; the others serve to recognise a complete header name.
    enum class HeaderKind { Name, Identifier, Version, Available, Match, Source };

    // The layout of a header over its separator; made only by Parse and MergeContinuationColumns.
    WinGetTableLayout(std::string header, std::vector<std::size_t> columnStarts, std::size_t width);

    // The header line as printed.
    const std::string& Header() const noexcept { return header_; }
    // Ascending display columns; the first is where the first header word begins.
    const std::vector<std::size_t>& ColumnStarts() const noexcept { return columnStarts_; }
    std::size_t ColumnCount() const noexcept { return columnStarts_.size(); }
    // The separator's length in characters without trailing white space.
    std::size_t Width() const noexcept { return width_; }

    // Not empty, only "-" and blanks, and more than two "-".
    static bool IsSeparatorLine(std::string_view line);
    // A column starts at every non-blank grapheme cluster that follows a blank or the line start;
    // none for fewer than three columns.
    static std::shared_ptr<const WinGetTableLayout> Parse(std::string_view header, std::string_view separator);
    // Drops the column starts that only continue a header name or a cell holding blanks, judged by
    // the known header names and the rows; the same layout when nothing is dropped. Layouts of
    // fewer than four columns come back unchanged.
    static std::shared_ptr<const WinGetTableLayout> MergeContinuationColumns(
        const std::shared_ptr<const WinGetTableLayout>& layout, std::span<const std::string> rows);
    // The same over rows already walked into their display columns.
    static std::shared_ptr<const WinGetTableLayout> MergeContinuationColumns(
        const std::shared_ptr<const WinGetTableLayout>& layout, std::span<const Core::Text::DisplayColumns> rows);
    // Cuts output lines into tables at once (WinGetTableReader over all of them).
    static std::vector<WinGetTable> ReadTables(std::span<const std::string> lines);

    // More than four columns, or exactly four whose last header is no available or match name.
    bool HasSourceColumn() const;
    // The last column's header is a known name of kind Available or Match.
    bool LastHeaderIsAvailableOrMatch() const;
    // Column `column` exists, the row is not wider than the layout, and the row has text at or
    // past that column's start.
    bool IsRowReaching(std::string_view row, std::size_t column) const;
    bool IsRowReaching(const Core::Text::DisplayColumns& row, std::size_t column) const;
    // The trimmed text from the start of column `first` to the start of column `end` (the end of
    // the row when `end` is no column index); empty when there is none. A caller reading several
    // cells of one row walks it once into a DisplayColumns and passes that.
    std::string GetCell(std::string_view row, std::size_t first, std::size_t end) const;
    std::string GetCell(const Core::Text::DisplayColumns& row, std::size_t first, std::size_t end) const;
    // The header text between two display columns (to the end of the header without `to`),
    // trimmed; empty when the start lies past the end.
    std::string HeaderTextBetween(std::size_t from, std::optional<std::size_t> to = std::nullopt) const;
    // The header text from display column `start` up to the start of column `column` + 1 (or the
    // end when `column` is the last) is a known header name.
    bool CompletesAHeaderName(std::size_t start, std::size_t column) const;

    // The kind of a known header name (ordinal, ignoring case), none for any other text.
    static std::optional<HeaderKind> KnownHeaderKind(std::string_view name);
    // Non-blank characters just before and at the display column.
    static bool Straddles(std::string_view text, std::size_t column);
    static bool Straddles(const Core::Text::DisplayColumns& text, std::size_t column);
    // A non-blank character at the display column that follows a blank or the text's start.
    static bool StartsACell(std::string_view text, std::size_t column);
    // The index of the display column (Text::ByteIndexOfDisplayColumn), moved left to the start of a word that runs
    // across the column, so such a word belongs wholly to the column that begins at it.
    static std::size_t CharIndexOfColumn(std::string_view text, std::size_t column);
    static std::size_t CharIndexOfColumn(const Core::Text::DisplayColumns& text, std::size_t column);
    // The code point at a byte index (U+FFFD for a broken sequence); the index must be inside.
    static char32_t FirstCodePoint(std::string_view text, std::size_t index);

    std::string ToString() const;

private:
    std::string header_;
    std::vector<std::size_t> columnStarts_;
    std::size_t width_;
};

// One parsed table: its layout and its raw row lines in output order, each also walked into its
// display columns (Columns[i] views Rows[i]), so the cells are cut without walking a row again.
// Equal when all fields are the same objects.
struct WinGetTable {
    std::shared_ptr<const WinGetTableLayout> Layout;
    std::shared_ptr<const std::vector<std::string>> Rows;
    std::shared_ptr<const std::vector<Core::Text::DisplayColumns>> Columns;

    bool operator==(const WinGetTable&) const = default;
    std::string ToString() const;
};

// Cuts winget.exe's output into tables line by line, so a caller reading a running process can
// parse a table as soon as it ends. A separator line makes the line before it the header of a new
// table (emitting the open one first); a blank line ends the open table; any other line is a row
// when it reaches the third column and does not run across the start of the second. Each table
// comes out with MergeContinuationColumns applied to its layout.
class WinGetTableReader {
public:
    // The table this line ends, if any.
    std::optional<WinGetTable> Add(std::string_view line);
    // The table still open at the end of the output, if any; the reader starts afresh.
    std::optional<WinGetTable> Finish();

private:
    std::optional<WinGetTable> EmitOpenTable();

    std::shared_ptr<const WinGetTableLayout> layout_;
    std::vector<std::string> rows_;
    // The walk of each kept row, made when the row came; it views the stored row only once the
    // table is emitted (until then the strings may still move).
    std::vector<Core::Text::DisplayColumns> columns_;
    std::string previous_;
};

} // namespace Lumapak::PackageEngine::WinGet
