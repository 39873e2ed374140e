// The readers of Scoop's printed output over any text: the line splitter, the colour-code stripper
// and the table reader. None raises; lines hold no line ends, stripping never lengthens a line
// and leaves one without an escape character alone, column starts ascend, and every data row has
// one trimmed cell per column, each no longer than its line.

#include "FuzzSupport.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Scoop/ScoopTable.h"

#include <algorithm>
#include <string>

using namespace Lumapak::PackageEngine::Scoop;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t required = data[0] % 6;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto lines = ScoopTable::SplitLines(text);
    std::size_t total = 0;
    for (const auto& line : lines) {
        VKZ_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, text);
        total += line.size();
        const auto plain = ScoopTable::StripAnsiSequences(line);
        VKZ_FUZZ_CHECK(plain.size() <= line.size(), text);
        VKZ_FUZZ_CHECK(line.find('\x1b') != std::string::npos || plain == line, text);
    }
    VKZ_FUZZ_CHECK(total <= text.size(), text);

    ScoopTableReader reader(required);
    for (const auto& line : lines) {
        const auto row = reader.Add(line);
        if (!row) {
            continue;
        }
        const auto& starts = *reader.Starts();
        VKZ_FUZZ_CHECK(std::adjacent_find(starts.begin(), starts.end(), std::greater_equal<>()) == starts.end(), text);
        VKZ_FUZZ_CHECK(row->size() == starts.size() && row->size() >= required, text);
        for (const auto& cell : *row) {
            VKZ_FUZZ_CHECK(cell == Text::Trim(cell) && cell.size() <= line.size(), text);
        }
    }
    return 0;
}
