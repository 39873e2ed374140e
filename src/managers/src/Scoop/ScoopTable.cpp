/*
 * Reads the text tables that Scoop prints. The dashes under the header show where each column
 * begins, and later lines are cut at those positions. Positions are counted in display columns,
 * not bytes, so wide or multibyte characters do not shift the cells. ScoopTableReader holds the
 * found positions between lines, so it must be fed the lines in order, and a new table needs a new
 * reader.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"

#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/Core/Text/Strings.h"

namespace Lumapak::PackageEngine::Scoop {

namespace Text = Core::Text;

namespace {

constexpr char Escape = '\x1b';

} // namespace

// Removes colour and style codes, which take up no room on screen and would put the column
// positions out. "\x1b[32;1mmain" becomes "main". An escape sequence that does not end in "m" is
// kept as it stands.
std::string ScoopTable::StripAnsiSequences(std::string_view line) {
    if (line.find(Escape) == std::string_view::npos) {
        return std::string(line);
    }
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == Escape && i + 1 < line.size() && line[i + 1] == '[') {
            auto end = i + 2;
            while (end < line.size() && (Text::IsAsciiDigit(line[end]) || line[end] == ';')) {
                ++end;
            }
            if (end < line.size() && line[end] == 'm') {
                i = end + 1;
                continue;
            }
        }
        out += line[i++];
    }
    return out;
}

// "---- ------ -------" gives the starts 0, 5 and 12. A line without three dashes in a row is not
// a separator and gives nullopt.
std::optional<ColumnStarts> ScoopTable::ReadColumnStarts(std::string_view line) {
    if (line.find("---") == std::string_view::npos) {
        return std::nullopt;
    }
    ColumnStarts starts;
    std::size_t column = 0;
    char previous = ' ';
    Text::ForEachDisplayCluster(line, [&](std::size_t start, std::size_t end, std::size_t width) {
        // A cluster longer than one byte cannot be a dash; the zero stands for it and ends a run
        // of dashes.
        const char c = end - start == 1 ? line[start] : '\0';
        if (c == '-' && previous != '-') {
            starts.push_back(column);
        }
        previous = c;
        column += width;
        return true;
    });
    return starts;
}

std::string ScoopTable::ReadColumn(std::string_view line, const ColumnStarts& starts, std::size_t index) {
    if (index >= starts.size()) {
        return {};
    }
    const auto from = Text::ByteIndexOfDisplayColumn(line, starts[index]);
    if (from >= line.size()) {
        return {};
    }
    // The last column runs to the end of the line, so long text there is not cut. A row too short
    // to reach a column gives an empty cell.
    const auto to = index + 1 < starts.size() ? Text::ByteIndexOfDisplayColumn(line, starts[index + 1]) : line.size();
    if (to <= from) {
        return {};
    }
    return std::string(Text::Trim(line.substr(from, to - from)));
}

// Accepts "\n", "\r\n" and a lone "\r" as line ends and keeps blank lines: "a\r\n\nb" gives "a",
// "" and "b". A final line end adds no empty line.
std::vector<std::string> ScoopTable::SplitLines(std::string_view output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '\n' && output[i] != '\r') {
            continue;
        }
        lines.emplace_back(output.substr(start, i - start));
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < output.size()) {
        lines.emplace_back(output.substr(start));
    }
    return lines;
}

std::optional<std::vector<std::string>> ScoopTableReader::Add(std::string_view line) {
    const auto plain = ScoopTable::StripAnsiSequences(line);
    // Until the separator is found, lines are taken as header text and give no row; the separator
    // itself gives none either.
    if (!starts_) {
        starts_ = ScoopTable::ReadColumnStarts(plain);
        return std::nullopt;
    }
    // A table with too few columns yields no rows at all, so callers may index up to the count
    // they asked for.
    if (starts_->size() < requiredColumns_ || Text::Trim(plain).empty()) {
        return std::nullopt;
    }
    std::vector<std::string> cells;
    cells.reserve(starts_->size());
    for (std::size_t column = 0; column < starts_->size(); ++column) {
        cells.push_back(ScoopTable::ReadColumn(plain, *starts_, column));
    }
    return cells;
}

std::vector<std::vector<std::string>> ScoopTableReader::ReadRows(std::span<const std::string> lines,
                                                                 std::size_t requiredColumns) {
    std::vector<std::vector<std::string>> rows;
    ScoopTableReader reader(requiredColumns);
    for (const auto& line : lines) {
        if (auto row = reader.Add(line)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

} // namespace Lumapak::PackageEngine::Scoop
