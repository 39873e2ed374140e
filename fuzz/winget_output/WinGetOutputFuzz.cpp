// The readers of winget.exe's output over any text: the first byte picks the reader and how the
// rest is cut into its input lines (as the text back end cuts it, Text::SplitOutputLines, which
// leaves no line end in a line and loses no other byte; or at line feeds alone, lines keeping their
// carriage returns). None raises; every row of a table is an input line that
// reaches its third column, a layout keeps at least three ascending starts, cells come trimmed
// and indexes stay inside their text; a pin that is not cut matches itself; an exported source
// name is never blank; the version list is never longer than the input; a "source list" row is two
// non-blank fields; a listing that exited with 1 always fails with the manager's message.

#include "FuzzSupport.h"

#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCliOutput.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCutMark.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPins.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"

#include <algorithm>
#include <string>

using namespace Lumapak::PackageEngine::WinGet;
namespace Text = Lumapak::Core::Text;

namespace {

void CheckTables(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& table : WinGetTableLayout::ReadTables(lines)) {
        const auto& layout = *table.Layout;
        const auto& starts = layout.ColumnStarts();
        VKZ_FUZZ_CHECK(starts.size() >= 3 && std::is_sorted(starts.begin(), starts.end()) &&
                           std::adjacent_find(starts.begin(), starts.end()) == starts.end(),
                       text);
        // Each row's walk from the reader views the stored row and cuts it as a fresh walk does.
        VKZ_FUZZ_CHECK(table.Columns && table.Columns->size() == table.Rows->size(), text);
        for (std::size_t i = 0; i < table.Rows->size(); ++i) {
            const auto& row = (*table.Rows)[i];
            const auto& columns = (*table.Columns)[i];
            VKZ_FUZZ_CHECK(columns.Text().data() == row.data() && columns.Text() == row, text);
            VKZ_FUZZ_CHECK(columns.Width() == Text::DisplayWidth(row), text);
            for (std::size_t column = 0; column <= starts.size(); ++column) {
                VKZ_FUZZ_CHECK(layout.GetCell(columns, column, column + 1) ==
                                   layout.GetCell(std::string_view(row), column, column + 1),
                               text);
            }
        }
        for (const auto& row : *table.Rows) {
            VKZ_FUZZ_CHECK(std::find(lines.begin(), lines.end(), row) != lines.end(), text);
            VKZ_FUZZ_CHECK(!WinGetTableLayout::IsSeparatorLine(row) && !Text::Trim(row).empty(), text);
            VKZ_FUZZ_CHECK(Text::DisplayWidth(row) <= layout.Width(), text);
            for (std::size_t column = 0; column <= starts.size(); ++column) {
                const auto cell = layout.GetCell(row, column, column + 1);
                VKZ_FUZZ_CHECK(cell == Text::Trim(cell), text);
                VKZ_FUZZ_CHECK(cell.size() <= row.size(), text);
            }
            for (const auto start : starts) {
                VKZ_FUZZ_CHECK(WinGetTableLayout::CharIndexOfColumn(row, start) <=
                                   Text::ByteIndexOfDisplayColumn(row, start),
                               text);
                VKZ_FUZZ_CHECK(Text::ByteIndexOfDisplayColumn(row, start) <= row.size(), text);
            }
        }
        layout.HasSourceColumn();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int reader = data[0] % 4;
    const bool atLineFeedsOnly = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> lines;
    if (atLineFeedsOnly) {
        lines = Text::Split(text, '\n');
    } else {
        lines = Text::SplitOutputLines(text);
        std::size_t kept = 0;
        for (const auto& line : lines) {
            VKZ_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, text);
            kept += line.size();
        }
        VKZ_FUZZ_CHECK(kept ==
                           text.size() - static_cast<std::size_t>(std::count_if(
                                             text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; })),
                       text);
    }
    switch (reader) {
    case 0: CheckTables(lines, text); break;
    case 1: {
        const auto pins = WinGetPins::Parse(lines);
        for (const auto& pin : pins) {
            VKZ_FUZZ_CHECK(!pin.empty(), text);
            if (!WinGetCutMark::IsCut(pin)) {
                VKZ_FUZZ_CHECK(WinGetPins::IsPinned(std::vector<std::string>{pin}, std::vector<std::string>{pin}),
                               text);
            }
        }
        WinGetPins::IsPinned(pins, lines);
        break;
    }
    case 2:
        for (const auto& name : WinGetCliOutput::ParseExportedSourceNames(lines)) {
            VKZ_FUZZ_CHECK(!Text::Trim(name).empty(), text);
        }
        break;
    default: {
        VKZ_FUZZ_CHECK(WinGetCliOutput::ParseVersionList(lines).size() < std::max<std::size_t>(lines.size(), 1), text);
        if (const auto failure = WinGetCliOutput::FirstListingFailureLine(lines, text)) {
            VKZ_FUZZ_CHECK(WinGetCliOutput::IsListingFailureLine(*failure), text);
        }
        for (const auto& [name, address] : WinGetCliHelper::ParseSourceListRows(lines)) {
            VKZ_FUZZ_CHECK(!name.empty() && !address.empty(), text);
            VKZ_FUZZ_CHECK(name.find(' ') == std::string::npos && address.find(' ') == std::string::npos, text);
        }
        if (const auto message = WinGetCliHelper::ListingFailureMessage("Winget", 1, lines, text)) {
            VKZ_FUZZ_CHECK(message->starts_with("Winget exited with code 0x00000001 while listing packages: "), text);
        } else {
            VKZ_FUZZ_CHECK(false, text);
        }
        break;
    }
    }
    return 0;
}
