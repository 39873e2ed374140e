#include "Lumapak/PackageEngine/Managers/ManagerTable.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::Managers::ManagerTable;
using Starts = std::vector<std::size_t>;

TEST(ManagerTableTest, UnderlinesGiveTheStartOfEachRunOfDashes) {
    struct Case {
        const char* underline;
        std::optional<Starts> starts;
    };
    const Case cases[] = {
        {"----  -------  ---", Starts{0, 6, 15}},
        {"  ---- -", Starts{2, 7}},
        {"---", Starts{0}},
        {"- - -", std::nullopt},
        {"-- --", std::nullopt},
        {"", std::nullopt},
        {"Name  Version", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.underline);
        EXPECT_EQ(ManagerTable::ReadColumnStarts(c.underline), c.starts);
    }
}

TEST(ManagerTableTest, CellsRunToTheNextColumnAndAreTrimmed) {
    const Starts starts = *ManagerTable::ReadColumnStarts("----  -------  ---");
    struct Case {
        const char* row;
        std::size_t column;
        const char* cell;
    };
    const Case cases[] = {
        {"abc   defghi   xyz", 0, "abc"},
        {"abc   defghi   xyz", 1, "defghi"},
        {"abc   defghi   xyz", 2, "xyz"},
        {"abc   defghi   xyz and more", 2, "xyz and more"},
        {"abc", 1, ""}, // shorter than the column's start
        {"abc   de", 1, "de"}, // ends inside the column
        {"abc   defghi   xyz", 3, ""},
        {"abcdefghijklmnop", 0, "abcdef"}, // a cell never runs into the next column
        // Positions count UTF-16 code units: one each for "ü", two for the emoji.
        {"M\xC3\xBCller defghi   xyz", 1, "defghi"},
        {"\xF0\x9F\x98\x80"
         "ab  defghi   xyz",
         1, "defghi"},
        {"\xE2\x80\x83"
         "abc\xE2\x80\x83  defghi",
         0, "abc"}, // trimmed of Unicode white space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(ManagerTable::ReadColumn(c.row, starts, c.column), c.cell);
    }
    EXPECT_EQ(ManagerTable::ReadColumn("anything", {}, 0), "");
}

} // namespace
