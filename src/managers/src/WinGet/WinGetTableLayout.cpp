/*
 * Turns tables printed as plain text into column layouts and rows. The reader takes one line at a
 * time and treats a dashed line as the start of a table whose header is the line before it; a
 * blank line, another dashed line or the final Finish call closes the table. Column starts come
 * from the words of the header, and once the rows are known, starts that merely split a header
 * name are merged away. Positions are display columns, which are mapped to byte indexes in each
 * row only when text is cut out.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"

#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Lumapak::PackageEngine::WinGet {

namespace Text = Core::Text;

namespace {

struct KnownHeader {
    std::string_view Name;
    WinGetTableLayout::HeaderKind Kind;
};

using Kind = WinGetTableLayout::HeaderKind;
// Names are compared without regard to case, so "Id" finds "ID". Entries with a blank inside, such
// as "장치 ID", matter most to CompletesAHeaderName, since Parse splits them into two columns.
constexpr KnownHeader KnownHeaders[] = {
    {"Name", Kind::Name},
    {"Nom", Kind::Name},
    {"Nombre", Kind::Name},
    {"Nome", Kind::Name},
    {"SearchName", Kind::Name},
    {"Имя", Kind::Name},
    {"名前", Kind::Name},
    {"名称", Kind::Name},
    {"名稱", Kind::Name},
    {"이름", Kind::Name},
    {"ID", Kind::Identifier},
    {"SearchId", Kind::Identifier},
    {"ИД", Kind::Identifier},
    {"識別碼", Kind::Identifier},
    {"장치 ID", Kind::Identifier},
    {"SearchVersion", Kind::Version},
    {"Version", Kind::Version},
    {"Versione", Kind::Version},
    {"Versión", Kind::Version},
    {"Versão", Kind::Version},
    {"Версия", Kind::Version},
    {"バージョン", Kind::Version},
    {"版本", Kind::Version},
    {"버전", Kind::Version},
    {"Available", Kind::Available},
    {"AvailableHeader", Kind::Available},
    {"Disponibile", Kind::Available},
    {"Disponible", Kind::Available},
    {"Disponível", Kind::Available},
    {"Verfügbar", Kind::Available},
    {"Доступно", Kind::Available},
    {"利用可能", Kind::Available},
    {"可用", Kind::Available},
    {"사용 가능", Kind::Available},
    {"Coincidencia", Kind::Match},
    {"Correspondance", Kind::Match},
    {"Correspondência", Kind::Match},
    {"Corrispondenza", Kind::Match},
    {"Match", Kind::Match},
    {"SearchMatch", Kind::Match},
    {"Übereinstimmung", Kind::Match},
    {"Совпадение", Kind::Match},
    {"一致", Kind::Match},
    {"匹配", Kind::Match},
    {"相符", Kind::Match},
    {"일치", Kind::Match},
    {"Origem", Kind::Source},
    {"Origen", Kind::Source},
    {"Origine", Kind::Source},
    {"Quelle", Kind::Source},
    {"SearchSource", Kind::Source},
    {"Source", Kind::Source},
    {"Источник", Kind::Source},
    {"ソース", Kind::Source},
    {"來源", Kind::Source},
    {"源", Kind::Source},
    {"원본", Kind::Source},
};

// Can be tested on single bytes of UTF-8 text, because no byte of a multi-byte character equals a
// blank. Other white space counts as content.
bool IsBlank(char c) { return c == ' '; }

// Text::Trim of a cell, whose padding blanks are dropped first in a plain loop: a blank is white
// space, and a padded cell would otherwise be trimmed one code point look-up at a time.
std::string_view TrimCell(std::string_view cell) {
    while (!cell.empty() && IsBlank(cell.front())) {
        cell.remove_prefix(1);
    }
    while (!cell.empty() && IsBlank(cell.back())) {
        cell.remove_suffix(1);
    }
    return Text::Trim(cell);
}

} // namespace

WinGetTableLayout::WinGetTableLayout(std::string header, std::vector<std::size_t> columnStarts, std::size_t width)
    : header_(std::move(header)), columnStarts_(std::move(columnStarts)), width_(width) {}

// Needs at least three dashes and nothing else but blanks, which may stand between them: "-- -"
// passes, "--" and an empty line do not.
bool WinGetTableLayout::IsSeparatorLine(std::string_view line) {
    std::size_t dashes = 0;
    for (const char c : line) {
        if (c == '-') {
            ++dashes;
        } else if (!IsBlank(c)) {
            return false;
        }
    }
    return dashes > 2;
}

// Every non-blank that follows a blank starts a column, so "Name Id Version" gives 0, 5 and 8. A
// header name of several words yields too many starts at this point, which
// MergeContinuationColumns sorts out later.
std::shared_ptr<const WinGetTableLayout> WinGetTableLayout::Parse(std::string_view header, std::string_view separator) {
    std::vector<std::size_t> starts;
    std::size_t column = 0;
    bool afterBlank = true;
    // In ASCII text each byte is taken as one column, which spares the cluster walk below.
    if (Text::IsAscii(header)) {
        for (const char c : header) {
            if (!IsBlank(c) && afterBlank) {
                starts.push_back(column);
            }
            afterBlank = IsBlank(c);
            ++column;
        }
    } else {
        // Here the column advances by display width, not by bytes: if "名前" takes four columns, the
        // "ID" after it and a blank starts at 5.
        Text::ForEachDisplayCluster(header, [&](std::size_t start, std::size_t, std::size_t width) {
            const bool blank = FirstCodePoint(header, start) == U' ';
            if (!blank && afterBlank) {
                starts.push_back(column);
            }
            afterBlank = blank;
            column += width;
            return true;
        });
    }
    // With a null layout the reader has no open table and ignores the lines that follow, so later
    // code can rely on three columns.
    if (starts.size() < 3) {
        return nullptr;
    }
    // The separator holds just dashes and blanks, so its length in UTF-16 units equals its width
    // in columns. IsRowReaching uses it as the upper limit for rows.
    return std::make_shared<const WinGetTableLayout>(std::string(header), std::move(starts),
                                                     Text::Utf16Length(Text::TrimEnd(separator)));
}

// Measures the rows for the overload below. The early return repeats that overload's test so that
// rows are not measured for nothing.
std::shared_ptr<const WinGetTableLayout> WinGetTableLayout::MergeContinuationColumns(
    const std::shared_ptr<const WinGetTableLayout>& layout, std::span<const std::string> rows) {
    if (!layout || layout->ColumnCount() < 4) {
        return layout;
    }
    std::vector<Text::DisplayColumns> walked;
    walked.reserve(rows.size());
    for (const std::string_view row : rows) {
        walked.emplace_back(row);
    }
    return MergeContinuationColumns(layout, walked);
}

// Removes column starts that lie inside a header name, judged first by the known names and then by
// the rows. At least three columns remain, and the same layout object comes back when nothing is
// dropped.
std::shared_ptr<const WinGetTableLayout> WinGetTableLayout::MergeContinuationColumns(
    const std::shared_ptr<const WinGetTableLayout>& layout, std::span<const Text::DisplayColumns> rows) {
    if (!layout || layout->ColumnCount() < 4) {
        return layout;
    }
    const auto& starts = layout->columnStarts_;
    // Rows that start a cell and rows that run across it, per column start.
    std::vector<std::size_t> starting(starts.size(), 0);
    std::vector<std::size_t> straddling(starts.size(), 0);
    for (const auto& columns : rows) {
        const auto row = columns.Text();
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const auto at = columns.ByteIndexOf(starts[i]);
            // A row that ends before the column, or is blank there, says nothing about whether a
            // cell starts at it.
            if (at >= row.size() || IsBlank(row[at])) {
                continue;
            }
            ++(at == 0 || IsBlank(row[at - 1]) ? starting[i] : straddling[i]);
        }
    }
    std::vector<std::size_t> kept{starts.front()};
    std::size_t remaining = starts.size();
    for (std::size_t i = 1; i < starts.size(); ++i) {
        bool drop = false;
        // For "이름 장치 ID 버전 원본" with two columns per Hangul character the starts are 0, 5, 10, 13
        // and 18. The text from 5 to 13 is the known name "장치 ID", so 10 is dropped whatever the
        // rows show.
        if (remaining - 1 >= 3 && layout->CompletesAHeaderName(kept.back(), i)) {
            drop = true;
        } else {
            // A start needs at least one row that begins a cell there and no majority running
            // across it: 3 against 3 keeps it, 3 against 4 drops it. Without rows there is no
            // evidence, so it stays.
            const bool keep = rows.empty() || (starting[i] > 0 && straddling[i] <= starting[i]) || remaining < 4;
            drop = !keep;
        }
        if (drop) {
            --remaining;
        } else {
            kept.push_back(starts[i]);
        }
    }
    if (kept.size() == starts.size()) {
        return layout;
    }
    return std::make_shared<const WinGetTableLayout>(layout->header_, std::move(kept), layout->width_);
}

// Finish is needed after the loop because a table that runs to the last line has nothing else to
// close it.
std::vector<WinGetTable> WinGetTableLayout::ReadTables(std::span<const std::string> lines) {
    std::vector<WinGetTable> tables;
    WinGetTableReader reader;
    for (const auto& line : lines) {
        if (auto table = reader.Add(line)) {
            tables.push_back(std::move(*table));
        }
    }
    if (auto table = reader.Finish()) {
        tables.push_back(std::move(*table));
    }
    return tables;
}

// With exactly four columns the last may hold something other than the source, so its header
// decides. An unknown header counts as a source.
bool WinGetTableLayout::HasSourceColumn() const {
    return ColumnCount() > 4 || (ColumnCount() == 4 && !LastHeaderIsAvailableOrMatch());
}

bool WinGetTableLayout::LastHeaderIsAvailableOrMatch() const {
    if (columnStarts_.empty()) {
        return false;
    }
    const auto kind = KnownHeaderKind(HeaderTextBetween(columnStarts_.back()));
    return kind == HeaderKind::Available || kind == HeaderKind::Match;
}

bool WinGetTableLayout::IsRowReaching(std::string_view row, std::size_t column) const {
    return IsRowReaching(Text::DisplayColumns(row), column);
}

// A row wider than the separator is taken for other output and rejected, even if it has text in
// the column.
bool WinGetTableLayout::IsRowReaching(const Text::DisplayColumns& row, std::size_t column) const {
    if (column >= ColumnCount() || row.Width() > width_) {
        return false;
    }
    return CharIndexOfColumn(row, columnStarts_[column]) < row.Text().size();
}

std::string WinGetTableLayout::GetCell(std::string_view row, std::size_t first, std::size_t end) const {
    return GetCell(Text::DisplayColumns(row), first, end);
}

// Covers the columns from first up to, but not including, end; an end past the last column means
// the rest of the row. Both borders are found the same way, so a word shifted across a border goes
// whole to the cell on its right.
std::string WinGetTableLayout::GetCell(const Text::DisplayColumns& row, std::size_t first, std::size_t end) const {
    if (first >= ColumnCount()) {
        return {};
    }
    const auto text = row.Text();
    const auto from = CharIndexOfColumn(row, columnStarts_[first]);
    const auto to = end < ColumnCount() ? CharIndexOfColumn(row, columnStarts_[end]) : text.size();
    if (from >= to) {
        return {};
    }
    return std::string(TrimCell(text.substr(from, to - from)));
}

// Both arguments are display columns, not column numbers; without the second the text runs to the
// end of the header.
std::string WinGetTableLayout::HeaderTextBetween(std::size_t from, std::optional<std::size_t> to) const {
    const std::string_view header = header_;
    const auto start = CharIndexOfColumn(header, from);
    const auto end = to ? CharIndexOfColumn(header, *to) : header.size();
    if (start >= end) {
        return {};
    }
    return std::string(Text::Trim(header.substr(start, end - start)));
}

// The two arguments differ in kind: start is a display column, while column is an index into the
// starts. The text tested ends where the column after it begins.
bool WinGetTableLayout::CompletesAHeaderName(std::size_t start, std::size_t column) const {
    const auto to = column + 1 < ColumnCount() ? std::optional<std::size_t>(columnStarts_[column + 1]) : std::nullopt;
    return KnownHeaderKind(HeaderTextBetween(start, to)).has_value();
}

std::optional<WinGetTableLayout::HeaderKind> WinGetTableLayout::KnownHeaderKind(std::string_view name) {
    for (const auto& known : KnownHeaders) {
        if (Text::EqualsIgnoreCase(known.Name, name)) {
            return known.Kind;
        }
    }
    return std::nullopt;
}

bool WinGetTableLayout::Straddles(std::string_view text, std::size_t column) {
    return Straddles(Text::DisplayColumns(text), column);
}

// True when a word runs across the column, with non-blanks on both sides of it. The very start and
// anything past the end of the text never count.
bool WinGetTableLayout::Straddles(const Text::DisplayColumns& columns, std::size_t column) {
    const auto text = columns.Text();
    const auto i = columns.ByteIndexOf(column);
    return i > 0 && i < text.size() && !IsBlank(text[i]) && !IsBlank(text[i - 1]);
}

bool WinGetTableLayout::StartsACell(std::string_view text, std::size_t column) {
    const auto i = Text::ByteIndexOfDisplayColumn(text, column);
    return i < text.size() && !IsBlank(text[i]) && (i == 0 || IsBlank(text[i - 1]));
}

std::size_t WinGetTableLayout::CharIndexOfColumn(std::string_view text, std::size_t column) {
    return CharIndexOfColumn(Text::DisplayColumns(text), column);
}

// Gives the byte index for a display column, moved left to the start of the word when the column
// falls inside one. For "ab cdef" and column 5 it goes from "e" back to 3, the "c". This makes up
// for cells printed slightly left of their header.
std::size_t WinGetTableLayout::CharIndexOfColumn(const Text::DisplayColumns& columns, std::size_t column) {
    const auto text = columns.Text();
    auto i = columns.ByteIndexOf(column);
    while (i > 0 && i < text.size() && !IsBlank(text[i]) && !IsBlank(text[i - 1])) {
        // One code point left: past the continuation bytes to the lead byte.
        do {
            --i;
        } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    }
    return i;
}

char32_t WinGetTableLayout::FirstCodePoint(std::string_view text, std::size_t index) {
    return Text::DecodeUtf8(text, index);
}

std::string WinGetTableLayout::ToString() const {
    std::string starts;
    for (const auto start : columnStarts_) {
        starts += (starts.empty() ? "" : ", ") + std::to_string(start);
    }
    return "WinGetTableLayout { Header = " + header_ + ", ColumnStarts = [" + starts +
           "], Width = " + std::to_string(width_) + " }";
}

std::string WinGetTable::ToString() const {
    return "WinGetTable { Layout = " + (Layout ? Layout->ToString() : std::string("null")) +
           ", Rows = " + std::to_string(Rows ? Rows->size() : 0) + " rows }";
}

// Call only with an open layout. It hands over the collected rows, possibly none, and leaves the
// reader without a table.
std::optional<WinGetTable> WinGetTableReader::EmitOpenTable() {
    auto rows = std::make_shared<const std::vector<std::string>>(std::move(rows_));
    rows_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // The columns were measured on the line passed to Add, so each is tied to the stored copy
        // of its row. This relies on rows_ and columns_ having the same order and length.
        columns_[i].Rebind((*rows)[i]);
    }
    auto columns = std::make_shared<const std::vector<Text::DisplayColumns>>(std::move(columns_));
    columns_.clear();
    // Merging waits until now because it needs all rows of the table, and it reads their text
    // through the columns just rebound.
    auto layout = WinGetTableLayout::MergeContinuationColumns(layout_, *columns);
    layout_.reset();
    return WinGetTable{std::move(layout), std::move(rows), std::move(columns)};
}

// Returns the table that this line closes, if there is one. A single line can close at most one.
std::optional<WinGetTable> WinGetTableReader::Add(std::string_view line) {
    std::optional<WinGetTable> emitted;
    if (WinGetTableLayout::IsSeparatorLine(line)) {
        if (layout_) {
            emitted = EmitOpenTable();
        }
        // The header is always the line right before the separator, even one that was taken as
        // a row of the table just emitted.
        layout_ = WinGetTableLayout::Parse(previous_, line);
        rows_.clear();
        columns_.clear();
    } else if (Text::Trim(line).empty()) {
        if (layout_) {
            emitted = EmitOpenTable();
        }
        layout_.reset();
        rows_.clear();
        columns_.clear();
    } else if (layout_) {
        Text::DisplayColumns columns(line);
        // Index 2 exists because Parse demands three columns. The test uses the unmerged starts,
        // and lines that stop short of the third column or run across the second are skipped
        // without closing the table.
        if (layout_->IsRowReaching(columns, 2) && !WinGetTableLayout::Straddles(columns, layout_->ColumnStarts()[1])) {
            rows_.emplace_back(line);
            columns_.push_back(std::move(columns));
        }
    }
    // Done for every kind of line, as any of them may turn out to be the header of a separator
    // that follows.
    previous_.assign(line);
    return emitted;
}

// Must be called after the last line, or a table still open is lost. It also clears what was
// remembered, so the reader can take new input.
std::optional<WinGetTable> WinGetTableReader::Finish() {
    std::optional<WinGetTable> emitted;
    if (layout_) {
        emitted = EmitOpenTable();
    }
    rows_.clear();
    columns_.clear();
    previous_.clear();
    return emitted;
}

} // namespace Lumapak::PackageEngine::WinGet
