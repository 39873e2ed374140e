#include "Lumapak/PackageEngine/Managers/ManagerTable.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Lumapak::PackageEngine::Managers {

std::optional<std::vector<std::size_t>> ManagerTable::ReadColumnStarts(std::string_view underline) {
    if (underline.find("---") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::u16string text = Core::Text::ToUtf16(underline);
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'-') {
            starts.push_back(i);
            while (i < text.size() && text[i] == u'-') {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return starts;
}

std::string ManagerTable::ReadColumn(std::string_view row, const std::vector<std::size_t>& columnStarts,
                                     std::size_t columnIndex) {
    if (columnIndex >= columnStarts.size()) {
        return {};
    }
    const std::u16string text = Core::Text::ToUtf16(row);
    const std::size_t start = columnStarts[columnIndex];
    if (start >= text.size()) {
        return {};
    }
    std::size_t end = text.size();
    if (columnIndex + 1 < columnStarts.size()) {
        end = std::min(end, columnStarts[columnIndex + 1]);
    }
    if (end <= start) {
        return {};
    }
    const std::string cell = Core::Text::ToUtf8(std::u16string_view(text).substr(start, end - start));
    return std::string(Core::Text::Trim(cell));
}

} // namespace Lumapak::PackageEngine::Managers
