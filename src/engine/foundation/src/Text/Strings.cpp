/*
 * Converts text between UTF-8, UTF-16 and UTF-32 and builds case-insensitive, trimming, splitting
 * and number-parsing helpers on top. Functions that look at code points go through DecodeUtf8,
 * mostly by way of ForEachCodePoint; it turns each broken byte into U+FFFD and moves on, so no
 * input stops a walk. AppendUtf8 is the way back to bytes. Case-insensitive work compares what
 * Fold returns, one code point for one, so comparison, search and hash agree. Byte-level shortcuts
 * for ASCII must give the same result as the code point walk they stand in for. The functions
 * share no mutable state.
 */
#include "Lumapak/Core/Text/Strings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace Lumapak::Core::Text {

namespace {
// Stands for anything that cannot be decoded or encoded. A text may also hold a real U+FFFD, so
// the value alone does not prove an error; IsValidUtf8 tells the two apart by the bytes consumed.
constexpr char32_t kReplacement = 0xFFFD;
} // namespace

// Reads the code point at `pos` and moves `pos` past it. The caller must ensure `pos` is below the
// size, as the first byte is read unchecked. On any error `pos` moves by exactly one byte, so
// loops make progress and the bytes after a bad lead are tried again: C0 80 gives two U+FFFD.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this sequence length; a result below it is an overlong form
    // and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // A continuation byte without a lead, or F8 to FF, which start no sequence.
        ++pos;
        return kReplacement;
    }
    // The sequence's last byte would lie beyond the end. Testing it here keeps the loop's reads in
    // range.
    if (pos + static_cast<std::size_t>(extra) >= s.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are well-formed bit patterns but no
    // valid code points. For example F4 90 80 80 decodes to 0x110000 and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

namespace {

// Calls `f` with the code point, its start byte and the byte after it. The ranges follow each
// other without gaps, so callers can cut the original text at these offsets.
template <typename F> void ForEachCodePoint(std::string_view s, F&& f) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        // An ASCII byte is its own code point: read here, as most bytes of a mixed text are.
        if (const auto byte = static_cast<unsigned char>(s[pos]); byte < 0x80) {
            ++pos;
            f(static_cast<char32_t>(byte), start, pos);
            continue;
        }
        const char32_t cp = DecodeUtf8(s, pos);
        f(cp, start, pos);
    }
}

// Simple upper-casing used for every ignore-case comparison.
char32_t Fold(char32_t cp) {
    // ASCII is folded without asking ICU; the result is the same as ToUpperInvariant's for these
    // values.
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    }
    return ToUpperInvariant(cp);
}

// Lets a search run on folded code points and still report positions in the original bytes, which
// may differ in length from the folded text. `offsets` has one entry more than `codePoints`, so
// the end of a match that closes the text can be looked up too.
struct FoldedText {
    std::u32string codePoints;
    std::vector<std::size_t> offsets; // byte offset of each code point, plus the end
};

FoldedText FoldWithOffsets(std::string_view s) {
    FoldedText out;
    // The byte count is an upper bound, since a code point takes at least one byte.
    out.codePoints.reserve(s.size());
    out.offsets.reserve(s.size() + 1);
    ForEachCodePoint(s, [&](char32_t cp, std::size_t start, std::size_t) {
        out.codePoints.push_back(Fold(cp));
        out.offsets.push_back(start);
    });
    out.offsets.push_back(s.size());
    return out;
}

// UTF-16 code-unit order of two code points.
int CompareUtf16Order(char32_t a, char32_t b) {
    // Zero is returned for identical code points only; the equality functions rely on this.
    if (a == b) {
        return 0;
    }
    // Code points at or above U+E000 sort below surrogate-encoded astral ones in UTF-16.
    auto key = [](char32_t c) -> char32_t {
        // An astral code point is ranked by its high surrogate, the first unit UTF-16 would
        // compare. U+10000 gets 0xD800 and so sorts before U+FFFD, although its number is larger.
        if (c >= 0x10000) {
            return 0xD800 + ((c - 0x10000) >> 10);
        }
        return c;
    };
    const char32_t ka = key(a);
    const char32_t kb = key(b);
    if (ka != kb) {
        return ka < kb ? -1 : 1;
    }
    // Same key means two astral code points with the same high surrogate; their low surrogates
    // rise with the code point, so the plain order decides.
    return a < b ? -1 : 1;
}

} // namespace

// Counts what ToUtf16 would produce without building it: two units for an astral code point, one
// for others, broken bytes included.
std::size_t Utf16Length(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return utf8.size();
    }
    std::size_t n = 0;
    ForEachCodePoint(utf8, [&](char32_t cp, std::size_t, std::size_t) { n += cp >= 0x10000 ? 2 : 1; });
    return n;
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: sequences of one to three bytes give one unit, four bytes give two,
    // and a broken byte gives one.
    out.reserve(utf8.size());
    ForEachCodePoint(utf8, [&](char32_t cp, std::size_t, std::size_t) {
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves. U+1F600 leaves 0xF600, whose upper
            // ten bits are 0x3D and lower ten 0x200, giving D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

// Joins surrogate pairs and writes U+FFFD for an unpaired surrogate. The reserve is only a
// starting size, as one unit can take up to three bytes.
std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // Skips the low surrogate just used; otherwise the next round would see it as unpaired
            // and add a U+FFFD.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u32string ToCodePoints(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    ForEachCodePoint(utf8, [&](char32_t cp, std::size_t, std::size_t) { out.push_back(cp); });
    return out;
}

std::string FromCodePoints(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t cp : codePoints) {
        AppendUtf8(out, cp);
    }
    return out;
}

// Surrogates and values above U+10FFFF are replaced first, so the branches below only write valid
// UTF-8. U+20AC, for instance, takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = DecodeUtf8(text, pos);
        // Distinguishes a real U+FFFD, which is three bytes starting with EF, from a decoding
        // error, which consumes one byte.
        if (cp == kReplacement && !(pos - start == 3 && static_cast<unsigned char>(text[start]) == 0xEF)) {
            return false;
        }
    }
    return true;
}

std::string_view StripBom(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        text.remove_prefix(3);
    }
    return text;
}

// Picks the encoding by byte order mark and returns UTF-8 without that mark. Text with no mark is
// taken as UTF-8. The UTF-32 marks have to be tested before the UTF-16 ones, because FF FE 00 00
// also starts with FF FE. Their views are built with an explicit length, since a plain literal
// would end at its first zero byte.
std::string DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4)) ||
               bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) {
        const bool little = bytes[0] == '\xFF';
        std::u32string codePoints;
        codePoints.reserve(bytes.size() / 4);
        // Starts after the mark; one to three bytes left over at the end are dropped.
        for (std::size_t i = 4; i + 3 < bytes.size(); i += 4) {
            auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k])); };
            const char32_t cp =
                little ? (b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24) : (b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24);
            codePoints.push_back(cp);
        }
        return FromCodePoints(codePoints); // out-of-range values and surrogates become U+FFFD
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        std::u16string units;
        units.reserve(bytes.size() / 2);
        // An odd last byte is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
            units.push_back(static_cast<char16_t>(lo | hi << 8));
        }
        return ToUtf8(units);
    }
    // Decoding and encoding again puts U+FFFD in place of each broken byte, so the result is valid
    // UTF-8 in either case.
    if (!IsValidUtf8(bytes)) {
        return FromCodePoints(ToCodePoints(bytes));
    }
    return std::string(bytes);
}

namespace {

// Ordinal comparison of the code points after `map`, in UTF-16 code-unit order.
template <typename Map> int CompareMapped(std::string_view a, std::string_view b, Map map) {
    // Each text has its own position, because equal code points after mapping may come from
    // sequences of different length.
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const char32_t ca = map(DecodeUtf8(a, pa));
        const char32_t cb = map(DecodeUtf8(b, pb));
        if (const int c = CompareUtf16Order(ca, cb); c != 0) {
            return c;
        }
    }
    // All shared code points were equal, so the text with some left over is the longer one and
    // sorts after its prefix.
    if (pa < a.size()) {
        return 1;
    }
    if (pb < b.size()) {
        return -1;
    }
    return 0;
}

} // namespace

// Compares decoded code points rather than bytes: broken bytes all read as U+FFFD, so zero does
// not prove that the bytes are identical.
int CompareOrdinal(std::string_view a, std::string_view b) {
    return CompareMapped(a, b, [](char32_t cp) { return cp; });
}

int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) { return CompareMapped(a, b, Fold); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Only for two ASCII texts do differing sizes rule out equality. Otherwise they may not:
    // U+017F takes two bytes and folds to the one-byte S. The size test also has to come before
    // std::equal, which reads `b` as far as `a` goes.
    if (IsAscii(a) && IsAscii(b)) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return Fold(static_cast<unsigned char>(x)) == Fold(static_cast<unsigned char>(y));
               });
    }
    return CompareOrdinalIgnoreCase(a, b) == 0;
}

// Returns the byte offset in `text` of the first match starting at or after `from`. An empty
// needle matches at `from` itself, the end of the text included. Both texts are folded whole on
// each call, so repeated searches with a rising `from` do that work again.
std::optional<std::size_t> FindIgnoreCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size()) {
        return std::nullopt;
    }
    if (needle.empty()) {
        return from;
    }
    const FoldedText hay = FoldWithOffsets(text);
    const FoldedText pat = FoldWithOffsets(needle);
    const std::size_t n = hay.codePoints.size();
    const std::size_t m = pat.codePoints.size();
    if (m > n) {
        return std::nullopt;
    }
    // Turns the byte offset into a code point index. A `from` inside a sequence moves to the next
    // start. The end entry is left out of the search, so a `from` past the last start gives `n`,
    // and the loop does not run.
    const auto startIt = std::lower_bound(hay.offsets.begin(), hay.offsets.end() - 1, from);
    for (auto i = static_cast<std::size_t>(startIt - hay.offsets.begin()); i + m <= n; ++i) {
        if (std::equal(pat.codePoints.begin(), pat.codePoints.end(),
                       hay.codePoints.begin() + static_cast<std::ptrdiff_t>(i))) {
            return hay.offsets[i];
        }
    }
    return std::nullopt;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    // Both decoded side by side as far as the prefix goes: a line tested against a short prefix
    // is never decoded whole.
    std::size_t t = 0;
    std::size_t p = 0;
    while (p < prefix.size()) {
        // The bounds test must come first, as DecodeUtf8 reads its first byte unchecked. An empty
        // prefix never gets here and counts as found.
        if (t >= text.size() || Fold(DecodeUtf8(text, t)) != Fold(DecodeUtf8(prefix, p))) {
            return false;
        }
    }
    return true;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    const std::u32string t = ToCodePoints(text);
    const std::u32string s = ToCodePoints(suffix);
    if (s.size() > t.size()) {
        return false;
    }
    // The two are lined up from the end by code points, not bytes, since case partners can differ
    // in byte length.
    const std::size_t off = t.size() - s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (Fold(t[off + i]) != Fold(s[i])) {
            return false;
        }
    }
    return true;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
    return FindIgnoreCase(text, needle).has_value();
}

// Hashes the folded code points, the same sequence EqualsIgnoreCase compares, so texts equal there
// get the same hash. A change to Fold must reach both, or lookups would miss equal keys.
std::size_t OrdinalIgnoreCaseHash::operator()(std::string_view text) const {
    std::size_t h = 1469598103934665603ULL;
    ForEachCodePoint(text, [&](char32_t cp, std::size_t, std::size_t) {
        h ^= Fold(cp);
        h *= 1099511628211ULL;
    });
    return h;
}

// The invariant culture of the Windows program has no mapping between the dotted and dotless
// Turkish i and their ASCII partners, unlike ICU's default root mapping.
char32_t ToUpperInvariant(char32_t cp) {
    // ICU's u_toupper is the simple mapping, one code point for one, so ß stays as it is instead
    // of becoming SS. Without the exception U+0131 would become an ASCII I.
    return cp == 0x0131 ? cp : static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}
// Without the exception ICU would lower U+0130 to an ASCII i.
char32_t ToLowerInvariant(char32_t cp) {
    return cp == 0x0130 ? cp : static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// The byte length can change: a letter's partner may be shorter or longer, and a broken byte
// becomes the three bytes of U+FFFD.
std::string ToUpperInvariant(std::string_view text) {
    if (IsAscii(text)) {
        return ToUpperAscii(text);
    }
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t cp, std::size_t, std::size_t) { AppendUtf8(out, ToUpperInvariant(cp)); });
    return out;
}

std::string ToLowerInvariant(std::string_view text) {
    // Identifiers are mostly ASCII, lowered once per listed row: no code point walk for them.
    if (IsAscii(text)) {
        return ToLowerAscii(text);
    }
    // A mixed text whose other code points lower to themselves (a cut mark, CJK) is lowered in a
    // copy in place; only a code point that changes (or a broken sequence) needs the rebuild.
    {
        std::string out(text);
        bool inPlace = true;
        for (std::size_t at = 0; at < text.size() && inPlace;) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte < 0x80) {
                if (byte >= 'A' && byte <= 'Z') {
                    out[at] = static_cast<char>(byte + 32);
                }
                ++at;
                continue;
            }
            const char32_t cp = DecodeUtf8(text, at);
            // A real U+FFFD ends the attempt as well, since the value alone does not show whether
            // the bytes were broken; the rebuild then writes it back unchanged. The partly lowered
            // copy is discarded.
            inPlace = cp != kReplacement && ToLowerInvariant(cp) == cp;
        }
        if (inPlace) {
            return out;
        }
    }
    std::string out;
    out.reserve(text.size());
    // The ASCII letters of a mixed text (an identifier cut with "…") map as in ASCII-only text.
    ForEachCodePoint(text, [&](char32_t cp, std::size_t, std::size_t) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp + 32 : cp));
        } else {
            AppendUtf8(out, ToLowerInvariant(cp));
        }
    });
    return out;
}

// Bytes of 0x80 and above fall outside the range tested, so multi-byte sequences pass through
// untouched.
std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

// Above ASCII, Unicode's White_Space property decides, so the no-break space U+00A0 counts while
// the zero-width space U+200B does not.
bool IsWhiteSpace(char32_t cp) {
    // The ASCII white space (tab to carriage return, and the blank) without asking ICU: table
    // cells are trimmed of dozens of blanks each.
    if (cp < 0x80) {
        return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
    }
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view TrimStart(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decodes with a copy of the position, so `pos` stays at the start of the first code point
        // that is kept.
        std::size_t next = pos;
        if (!IsWhiteSpace(DecodeUtf8(text, next))) {
            break;
        }
        pos = next;
    }
    return text.substr(pos);
}

std::string_view TrimEnd(std::string_view text) {
    // Trailing ASCII bytes are whole code points, so they are stripped from the back; only a text
    // whose last kept byte is not ASCII needs the walk from the front.
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) {
        if (!IsWhiteSpace(static_cast<char32_t>(text.back()))) {
            return text;
        }
        text.remove_suffix(1);
    }
    // A walk from the front reaches the last byte that is not a continuation byte as a start of
    // its own, so the code point read from there is its last one; unless that is a white space
    // ending the text (a broken sequence reads as U+FFFD, no white space), nothing is trimmed.
    if (!text.empty()) {
        // Steps back over at most three continuation bytes, the most a sequence can have, to find
        // the lead byte of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t next = start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 || !IsWhiteSpace(DecodeUtf8(text, next)) ||
            next != text.size()) {
            return text;
        }
    }
    // Remembers the end of the last code point that is not white space. With \"x\" followed by
    // U+3000 it stays at 1, leaving \"x\"; if the text is nothing but white space it stays 0 and
    // the result is empty.
    std::size_t end = 0;
    ForEachCodePoint(text, [&](char32_t cp, std::size_t, std::size_t next) {
        if (!IsWhiteSpace(cp)) {
            end = next;
        }
    });
    return text.substr(0, end);
}

// The result is a view into the caller's characters and is valid only as long as they are.
std::string_view Trim(std::string_view text) { return TrimEnd(TrimStart(text)); }

// Replaces from left to right without overlaps and does not search the inserted text again:
// \"aaa\" with \"aa\" to \"b\" gives \"ba\". An empty `from` would be found at every position
// without moving on, hence the early return.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

// Matches on folded code points but copies the stretches between matches from the original bytes,
// so their case and any broken sequences survive.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    const FoldedText hay = FoldWithOffsets(text);
    const FoldedText pat = FoldWithOffsets(from);
    const std::size_t n = hay.codePoints.size();
    const std::size_t m = pat.codePoints.size();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t copiedUpTo = 0;
    // Written as a sum because `n - m` would wrap around when the pattern is longer than the text.
    while (i + m <= n) {
        if (std::equal(pat.codePoints.begin(), pat.codePoints.end(),
                       hay.codePoints.begin() + static_cast<std::ptrdiff_t>(i))) {
            out.append(text.substr(copiedUpTo, hay.offsets[i] - copiedUpTo));
            out.append(to);
            i += m;
            // After a match at the very end `i` equals `n`, and the extra end entry supplies the
            // text's size.
            copiedUpTo = hay.offsets[i];
        } else {
            ++i;
        }
    }
    out.append(text.substr(copiedUpTo));
    return out;
}

// Ends a line at LF, CR or CRLF. Empty lines in between are kept, but a final line end adds no
// empty line: \"a\\r\\nb\\rc\\n\" gives \"a\", \"b\" and \"c\".
std::vector<std::string> SplitOutputLines(std::string_view text) {
    std::vector<std::string> lines;
    // A listing is hundreds of kilobytes: line ends are found by memchr rather than byte by byte.
    // The next line feed is kept until passed, so runs of carriage-return frames cost no rescans.
    const auto find = [&text](char c, std::size_t from, std::size_t to) {
        const void* found = std::memchr(text.data() + from, c, to - from);
        return found == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    };
    std::size_t start = 0;
    std::size_t lineFeed = std::string_view::npos; // not searched yet; the text's size when none is left
    while (start < text.size()) {
        if (lineFeed == std::string_view::npos || lineFeed < start) {
            lineFeed = find('\n', start, text.size());
        }
        // Looks for a carriage return only up to the next line feed, so `end` is whichever comes
        // first. It equals the text's size when neither is left.
        const std::size_t end = find('\r', start, lineFeed);
        if (end == text.size()) {
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // Takes the line feed of a CRLF together with its carriage return; otherwise each pair
        // would add an empty line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

std::string EscapeControlCharacters(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> Split(std::string_view text, char separator) {
    // The view points at the parameter, which outlives the call; the parts returned are copies.
    return Split(text, std::string_view(&separator, 1));
}

// Gives one part more than there are separators, empty ones included: \"a,,b\" yields \"a\", \"\"
// and \"b\", and an empty text yields one empty part. Join with the same separator restores the
// text.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(separator, pos);
        if (hit == std::string_view::npos) {
            parts.emplace_back(text.substr(pos));
            return parts;
        }
        parts.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        out.append(parts[i]);
    }
    return out;
}

namespace {

// The digit run as a number no larger than `limit`.
std::optional<std::uint64_t> ParseDigitsUpTo(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so `value` cannot overflow. With limit 2147483647 and value
        // 214748364, a digit 7 passes because 2147483640 / 10 is 214748364, while 8 gives
        // 214748363 and is refused. The limit must be at least 9, or the subtraction would wrap.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool IsIntegerWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without surrounding white space and its sign ("+", "-" or the culture's minus sign);
// `negative` tells which sign it had.
std::string_view UnsignedPart(std::string_view text, std::string_view negativeSign, bool& negative) {
    while (!text.empty() && IsIntegerWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsIntegerWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    negative = false;
    // Takes off one sign only. A second sign or a blank after it stays in the result and makes
    // ParseDigitsUpTo fail.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // The empty test matters: every text starts with an empty sign, so unsigned numbers would
        // come out negative. The sign may be several bytes long, hence the removal by its size.
        text.remove_prefix(1);
    } else if (!negativeSign.empty() && text.starts_with(negativeSign)) {
        negative = true;
        text.remove_prefix(negativeSign.size());
    }
    return text;
}

// A signed number of type T; the magnitude of the most negative value is one above the largest
// positive one.
template <typename T> std::optional<T> ParseSigned(std::string_view text, std::string_view negativeSign) {
    bool negative = false;
    const auto digits = UnsignedPart(text, negativeSign, negative);
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const auto magnitude = ParseDigitsUpTo(digits, negative ? largest + 1 : largest);
    if (!magnitude) {
        return std::nullopt;
    }
    if (!negative) {
        return static_cast<T>(*magnitude);
    }
    // The lowest value is returned directly, because its magnitude, 2147483648 for 32 bits, has no
    // positive counterpart in T to negate.
    return *magnitude == largest + 1 ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(*magnitude));
}

} // namespace

// Accepts digits only: a sign, white space or an empty text gives no value, as does a number above
// 2147483647. Leading zeros are allowed.
std::optional<std::int32_t> ParseInt32Digits(std::string_view digits) {
    const auto value = ParseDigitsUpTo(digits, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    return value ? std::optional(static_cast<std::int32_t>(*value)) : std::nullopt;
}

std::optional<std::int32_t> ParseInt32(std::string_view text, std::string_view negativeSign) {
    return ParseSigned<std::int32_t>(text, negativeSign);
}

std::optional<std::int64_t> ParseInt64(std::string_view text, std::string_view negativeSign) {
    return ParseSigned<std::int64_t>(text, negativeSign);
}

namespace {
// `digits` must hold sixteen characters, indexed by value. Each byte gives two, high half first.
std::string ToHex(std::string_view bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Made unsigned first, because a negative char would give a negative index after the
        // shift.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}
} // namespace

std::string ToHexUpper(std::string_view bytes) { return ToHex(bytes, "0123456789ABCDEF"); }
std::string ToHexLower(std::string_view bytes) { return ToHex(bytes, "0123456789abcdef"); }

} // namespace Lumapak::Core::Text
