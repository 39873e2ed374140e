#pragma once
// winget.exe transcripts of fixtures/winget (each with its source noted beside it in a
// ".source" file), read through the production splitter (Text::SplitOutputLines) wherever lines
// are needed, and the cell grids the tests compare tables by.

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/WinGet/WinGetTableLayout.h"
#include "TestSupport.h"

#include <string>
#include <string_view>
#include <vector>

namespace WinGetTest {

using Lines = std::vector<std::string>;

// The transcript's bytes as winget.exe wrote them (spinner frames, lone carriage returns and all).
inline std::string TranscriptText(std::string_view name) {
    return VkzTest::ReadFile(VkzTest::FixturePath("winget/" + std::string(name)));
}

// Every row of the table as its cells joined by "|", each cell from one column start to the next.
inline Lines Cells(const Lumapak::PackageEngine::WinGet::WinGetTable& table) {
    Lines rows;
    const auto& layout = *table.Layout;
    for (const auto& row : *table.Rows) {
        std::string cells;
        for (std::size_t column = 0; column < layout.ColumnCount(); ++column) {
            cells += (column == 0 ? "" : "|") + layout.GetCell(row, column, column + 1);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace WinGetTest
