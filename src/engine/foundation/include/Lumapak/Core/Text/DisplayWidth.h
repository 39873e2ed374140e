#pragma once
// How wide a text shows on a console: East Asian wide and fullwidth characters take two columns,
// every other grapheme cluster one. Console programs pad their tables by this width, so readers of
// their columns walk rows by it. Texts are UTF-8; indexes are byte offsets into them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Text {

// In the Wide or Fullwidth class of East Asian Width (Unicode 16).
bool IsFullWidth(char32_t codePoint);

// Columns a text takes on the console: two per grapheme cluster whose first code point is
// full-width, one for every other cluster; an ASCII text its length.
std::size_t DisplayWidth(std::string_view text);

// The byte index reached by walking whole clusters while the width walked is below the column;
// the text's size when the text is narrower.
std::size_t ByteIndexOfDisplayColumn(std::string_view text, std::size_t column);

// One text's clusters walked once, so that many column look-ups on one table row cost one walk
// instead of one each. Holds a view: the text must outlive it.
class DisplayColumns {
public:
    explicit DisplayColumns(std::string_view text);

    std::string_view Text() const { return text_; }
    // Views `sameText`, a text equal to Text() held elsewhere (a copy, or the string moved), so a
    // walk made over a passing line serves the line's stored copy.
    void Rebind(std::string_view sameText) noexcept { text_ = sameText; }
    // DisplayWidth(Text()).
    std::size_t Width() const { return width_; }
    // ByteIndexOfDisplayColumn(Text(), column).
    std::size_t ByteIndexOf(std::size_t column) const;

private:
    // The walk by the break iterator, for texts whose clusters are not all single code points.
    void WalkClusters();

    // A cluster that is not one ASCII byte; between two of them every byte is a column.
    struct WideCluster {
        std::uint32_t Start;
        std::uint32_t End;
        std::uint32_t WidthBefore;
        std::uint32_t WidthAfter;
    };

    std::string_view text_;
    std::size_t width_ = 0;
    std::vector<WideCluster> clusters_;
};

// Calls visit(start, end, width) for each grapheme cluster from the text's start, in order, while
// it returns true; a broken byte sequence is a narrow cluster of its own.
void ForEachDisplayCluster(std::string_view text,
                           const std::function<bool(std::size_t start, std::size_t end, std::size_t width)>& visit);

} // namespace Lumapak::Core::Text
