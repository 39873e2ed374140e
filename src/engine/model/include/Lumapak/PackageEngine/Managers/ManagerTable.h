#pragma once
// Cuts a fixed-width text table, as some tools print their lists, into columns by its dashed
// underline. Positions count UTF-16 code units, as the tools' column widths do.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Managers {

class ManagerTable {
public:
    // The start of each run of dashes; none when the text holds no "---" (not an underline).
    static std::optional<std::vector<std::size_t>> ReadColumnStarts(std::string_view underline);
    // The row's text from the column's start to the next column's start (or the row's end),
    // trimmed; empty for a column that does not exist or starts beyond the row.
    static std::string ReadColumn(std::string_view row, const std::vector<std::size_t>& columnStarts,
                                  std::size_t columnIndex);

    ManagerTable() = delete;
};

} // namespace Lumapak::PackageEngine::Managers
