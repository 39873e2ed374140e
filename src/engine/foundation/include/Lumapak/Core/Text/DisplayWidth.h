#pragma once
// How wide a text shows on a console: East Asian wide and fullwidth characters take two columns,
// every other grapheme cluster one. Console programs pad their tables by this width, so readers of
// their columns walk rows by it. Texts are UTF-8; indexes are byte offsets into them.

#include <cstddef>
#include <functional>
#include <string_view>

namespace Lumapak::Core::Text {

// In the Wide or Fullwidth class of East Asian Width (Unicode 16).
bool IsFullWidth(char32_t codePoint);

// Columns a text takes on the console: two per grapheme cluster whose first code point is
// full-width, one for every other cluster; an ASCII text its length.
std::size_t DisplayWidth(std::string_view text);

// The byte index reached by walking whole clusters while the width walked is below the column;
// the text's size when the text is narrower.
std::size_t ByteIndexOfDisplayColumn(std::string_view text, std::size_t column);

// Calls visit(start, end, width) for each grapheme cluster from the text's start, in order, while
// it returns true; a broken byte sequence is a narrow cluster of its own.
void ForEachDisplayCluster(std::string_view text,
                           const std::function<bool(std::size_t start, std::size_t end, std::size_t width)>& visit);

} // namespace Lumapak::Core::Text
