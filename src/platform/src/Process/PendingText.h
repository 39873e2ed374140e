#pragma once
// Decoded output that a read may hand out only in part: reads are bounded in UTF-16 units and
// never split a character, so what goes beyond a read's bound waits here for the next one. Shared
// by each system's stream reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace Lumapak::Platform::detail {

// Bytes of the UTF-8 sequence that starts with `lead` (decoder output is valid UTF-8).
inline std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    return 4;
}

// The longest start of the valid UTF-8 `text` made of whole characters of at most `maxUnits`
// UTF-16 units, but at least one character; `units` gets its units.
inline std::size_t CutAtUnits(std::string_view text, std::size_t maxUnits, std::size_t& units) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t end = 0;
    units = 0;
    while (end < text.size()) {
        const std::size_t length = Utf8SequenceLength(data[end]);
        const std::size_t more = length == 4 ? 2 : 1;
        if (units + more > maxUnits && end > 0) {
            break;
        }
        units += more;
        end += length;
    }
    return end;
}

class PendingText {
public:
    bool Empty() const noexcept { return pos_ == text_.size(); }

    // Moves whole characters of at most maxUnits UTF-16 units (but at least one character) to
    // `out`; gives their units.
    std::size_t HandOut(std::string& out, std::size_t maxUnits) {
        std::size_t units = 0;
        const std::size_t length = CutAtUnits(std::string_view(text_).substr(pos_), maxUnits, units);
        out.append(text_, pos_, length);
        pos_ += length;
        if (pos_ == text_.size()) {
            text_.clear();
            pos_ = 0;
        }
        return units;
    }

    // Text of `units` units was decoded onto `out` from `start` on: whatever goes beyond maxUnits
    // moves here. Gives the units left in `out`.
    std::size_t Bound(std::string& out, std::size_t start, std::size_t units, std::size_t maxUnits) {
        if (units <= maxUnits) {
            return units;
        }
        std::size_t kept = 0;
        const std::size_t length = CutAtUnits(std::string_view(out).substr(start), maxUnits, kept);
        text_.assign(out, start + length);
        pos_ = 0;
        out.resize(start + length);
        return kept;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

} // namespace Lumapak::Platform::detail
