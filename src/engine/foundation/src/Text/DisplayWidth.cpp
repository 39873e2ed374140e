#include "Lumapak/Core/Text/DisplayWidth.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ThreadSlot.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

namespace Lumapak::Core::Text {

namespace {

// The Wide and Fullwidth classes of East Asian Width (UAX #11), Unicode 16.
constexpr std::array<std::pair<char32_t, char32_t>, 122> FullWidthRanges{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2630, 0x2637},   {0x2648, 0x2653},
    {0x267F, 0x267F},   {0x268A, 0x268F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},
    {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},
    {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},
    {0x2FF0, 0x303E},   {0x3041, 0x3096},   {0x3099, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},
    {0x3190, 0x31E5},   {0x31EF, 0x321E},   {0x3220, 0x3247},   {0x3250, 0xA48C},   {0xA490, 0xA4C6},
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE52},
    {0xFE54, 0xFE66},   {0xFE68, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18CFF, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152},
    {0x1B155, 0x1B155}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1D300, 0x1D356}, {0x1D360, 0x1D376},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C},
    {0x1FA80, 0x1FA89}, {0x1FA8F, 0x1FAC6}, {0x1FACE, 0x1FADC}, {0x1FADF, 0x1FAE9}, {0x1FAF0, 0x1FAF8},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

// The grapheme-cluster iterator of the calling thread (building one loads ICU's rules, so it is
// kept); none when ICU has no break data, and then every code point is a cluster of its own.
icu::BreakIterator* ClusterIterator() {
    static Platform::PerThread<std::unique_ptr<icu::BreakIterator>> kept;
    const auto& iterator = kept.Get([] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    });
    return iterator.get();
}

// Every code point of the text is a grapheme cluster of its own: a valid text of code points
// that no cluster rule joins to a neighbour (Other, the Hangul syllables LV and LVT, controls but
// the carriage return). Most non-ASCII rows are such (CJK names, a cut cell's "…"), and walking
// them by code point spares the break iterator.
// The code point read at `start` is a cluster of its own whatever its neighbours (ASCII aside,
// which ClustersAreCodePoints judges): valid, and of a break class no rule joins (Other, the
// Hangul syllables LV and LVT, controls).
// How many bytes below 0x80 the text starts with, read eight at a time.
std::size_t AsciiRunLength(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
    }
    return at;
}

bool StandsAlone(std::string_view text, std::size_t start, char32_t code) {
    if (code == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") {
        return false; // a broken sequence, which the break iterator reads its own way
    }
    switch (u_getIntPropertyValue(static_cast<UChar32>(code), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_LV:
    case U_GCB_LVT:
    case U_GCB_CONTROL: return true;
    default: return false;
    }
}

bool ClustersAreCodePoints(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            // Every ASCII character is an Other or a control.
            if (lead == '\r') {
                return false;
            }
            ++at;
            continue;
        }
        const auto start = at;
        if (!StandsAlone(text, start, DecodeUtf8(text, at))) {
            return false;
        }
    }
    return true;
}

// Calls visit(start, end) for each code point while it returns true.
template <class Visit> void ForEachCodePoint(std::string_view text, Visit&& visit) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + 1;
        if (static_cast<unsigned char>(text[start]) >= 0x80) {
            end = start;
            DecodeUtf8(text, end);
        }
        if (!visit(start, end)) {
            return;
        }
        start = end;
    }
}

// Calls visit(start, end) for each grapheme cluster from the text's start while it returns true.
template <class Visit> void ForEachCluster(std::string_view text, Visit&& visit) {
    if (text.empty()) {
        return;
    }
    if (ClustersAreCodePoints(text)) {
        ForEachCodePoint(text, visit);
        return;
    }
    auto* iterator = ClusterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    if (iterator != nullptr) {
        utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
        iterator->setText(&utext, status);
    }
    if (iterator == nullptr || U_FAILURE(status)) {
        utext_close(&utext);
        ForEachCodePoint(text, visit);
        return;
    }
    std::size_t start = 0;
    iterator->first();
    for (auto end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        const auto stop = std::min(static_cast<std::size_t>(end), text.size());
        if (stop <= start) {
            continue;
        }
        if (!visit(start, stop)) {
            break;
        }
        start = stop;
    }
    // The iterator keeps a shallow copy of the text; leave it on an empty one.
    iterator->setText(icu::UnicodeString());
    utext_close(&utext);
}

std::size_t ClusterWidth(std::string_view text, std::size_t start) {
    if (static_cast<unsigned char>(text[start]) < 0x80) {
        return 1;
    }
    std::size_t at = start;
    return IsFullWidth(DecodeUtf8(text, at)) ? 2 : 1;
}

} // namespace

bool IsFullWidth(char32_t codePoint) {
    if (codePoint < FullWidthRanges.front().first) {
        return false;
    }
    const auto after = std::upper_bound(FullWidthRanges.begin(), FullWidthRanges.end(), codePoint,
                                        [](char32_t value, const auto& range) { return value < range.first; });
    return after != FullWidthRanges.begin() && codePoint <= std::prev(after)->second;
}

std::size_t DisplayWidth(std::string_view text) {
    if (IsAscii(text)) {
        return text.size();
    }
    std::size_t width = 0;
    ForEachCluster(text, [&](std::size_t start, std::size_t) {
        width += ClusterWidth(text, start);
        return true;
    });
    return width;
}

std::size_t ByteIndexOfDisplayColumn(std::string_view text, std::size_t column) {
    if (IsAscii(text)) {
        return std::min(column, text.size());
    }
    std::size_t index = 0;
    std::size_t width = 0;
    ForEachCluster(text, [&](std::size_t start, std::size_t end) {
        if (width >= column) {
            return false;
        }
        width += ClusterWidth(text, start);
        index = end;
        return true;
    });
    return index;
}

DisplayColumns::DisplayColumns(std::string_view text) : text_(text) {
    // One pass for the common rows (ASCII with a few code points that are clusters of their own,
    // such as CJK names or a cut cell's "…"); the first code point a cluster rule may join to a
    // neighbour, or a carriage return in a text that is not ASCII, sends it to the break iterator.
    for (std::size_t at = 0; at < text.size();) {
        // Every ASCII byte is a column: a run of them is passed over in one step.
        const auto run = AsciiRunLength(text.substr(at));
        width_ += run;
        at += run;
        if (at == text.size()) {
            break;
        }
        const auto start = at;
        const auto code = DecodeUtf8(text, at);
        if (!StandsAlone(text, start, code)) {
            WalkClusters();
            return;
        }
        const std::size_t width = IsFullWidth(code) ? 2 : 1;
        clusters_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at),
                             static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(width_ + width)});
        width_ += width;
    }
    // A carriage return is one ASCII byte, never part of a longer sequence.
    if (!clusters_.empty() && text.find('\r') != std::string_view::npos) {
        WalkClusters();
    }
}

void DisplayColumns::WalkClusters() {
    clusters_.clear();
    width_ = 0;
    const auto text = text_;
    ForEachCluster(text, [&](std::size_t start, std::size_t end) {
        const auto width = ClusterWidth(text, start);
        if (end - start != 1 || static_cast<unsigned char>(text[start]) >= 0x80) {
            clusters_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                                 static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(width_ + width)});
        }
        width_ += width;
        return true;
    });
}

std::size_t DisplayColumns::ByteIndexOf(std::size_t column) const {
    // The start of the first cluster that begins at or past the column (the walk of
    // ByteIndexOfDisplayColumn stops there). Before the first wide cluster at or past it lies a
    // run of one-byte, one-column clusters from the end of the wide cluster before.
    const auto next =
        std::lower_bound(clusters_.begin(), clusters_.end(), column,
                         [](const WideCluster& cluster, std::size_t value) { return cluster.WidthBefore < value; });
    std::size_t runStart = 0;
    std::size_t runWidth = 0;
    if (next != clusters_.begin()) {
        runStart = std::prev(next)->End;
        runWidth = std::prev(next)->WidthAfter;
    }
    const std::size_t runEnd = next == clusters_.end() ? text_.size() : next->Start;
    return std::min(runStart + (column > runWidth ? column - runWidth : 0), runEnd);
}

void ForEachDisplayCluster(std::string_view text,
                           const std::function<bool(std::size_t start, std::size_t end, std::size_t width)>& visit) {
    ForEachCluster(text,
                   [&](std::size_t start, std::size_t end) { return visit(start, end, ClusterWidth(text, start)); });
}

} // namespace Lumapak::Core::Text
