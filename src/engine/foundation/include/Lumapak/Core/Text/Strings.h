#pragma once
// Shared text helpers. All text is UTF-8 in std::string. Where the system's stored formats count
// or compare in UTF-16 code units (as the Windows program does), these helpers do the same, so
// keys and file names computed here equal the ones computed there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Text {

// --- UTF-8 / UTF-16 ---------------------------------------------------------------------------
// Length in UTF-16 code units. Invalid UTF-8 bytes count one unit each (as U+FFFD would).
std::size_t Utf16Length(std::string_view utf8);
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
// Decodes the code point at byte offset `pos` (below utf8.size()) and moves `pos` past it; an
// invalid or cut-off sequence gives U+FFFD and moves one byte.
char32_t DecodeUtf8(std::string_view utf8, std::size_t& pos);
// Decodes to code points; invalid bytes become U+FFFD.
std::u32string ToCodePoints(std::string_view utf8);
std::string FromCodePoints(std::u32string_view codePoints);
void AppendUtf8(std::string& out, char32_t codePoint);
bool IsValidUtf8(std::string_view text);
// Only bytes below 0x80.
inline bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}
// Drops a leading UTF-8 byte-order mark.
std::string_view StripBom(std::string_view text);
// A text file's bytes as text: UTF-8, or UTF-16 or UTF-32 of either byte order when a byte-order
// mark says so. The mark is dropped and bytes that do not decode become U+FFFD, as the Windows
// program's reading of text files does.
std::string DecodeText(std::string_view bytes);

// --- Comparison --------------------------------------------------------------------------------
// Ordinal comparison in UTF-16 code-unit order (differs from byte order above U+FFFF).
int CompareOrdinal(std::string_view a, std::string_view b);
// Ordinal comparison after simple invariant upper-casing of every character.
int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);
bool ContainsIgnoreCase(std::string_view text, std::string_view needle);
// Byte offset of the first case-insensitive occurrence at or after byte offset `from`.
std::optional<std::size_t> FindIgnoreCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// Comparators for ordered and hashed containers keyed ignoring case.
struct OrdinalIgnoreCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareOrdinalIgnoreCase(a, b) < 0; }
};
struct OrdinalIgnoreCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};
struct OrdinalIgnoreCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
};

// --- Case mapping (invariant culture, simple per-character mapping) ------------------------------
std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);
char32_t ToUpperInvariant(char32_t codePoint);
char32_t ToLowerInvariant(char32_t codePoint);
// Only ASCII letters change.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// --- Editing -------------------------------------------------------------------------------------
// Unicode White_Space, as the platform's Trim() removes.
bool IsWhiteSpace(char32_t codePoint);
// A control character (general category Cc): U+0000..U+001F and U+007F..U+009F.
constexpr bool IsControl(char32_t codePoint) { return codePoint <= 0x1F || (codePoint >= 0x7F && codePoint <= 0x9F); }
std::string_view Trim(std::string_view text);
std::string_view TrimStart(std::string_view text);
std::string_view TrimEnd(std::string_view text);
// Empty or only White_Space (nothing is left after Trim); an absent text is blank too.
inline bool IsBlank(std::string_view text) { return Trim(text).empty(); }
inline bool IsBlank(const std::string& text) { return Trim(text).empty(); }
inline bool IsBlank(const std::optional<std::string>& text) { return !text || Trim(*text).empty(); }
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view text, char separator);
std::vector<std::string> Split(std::string_view text, std::string_view separator);
// A program's output as lines: a line feed, a carriage return and the pair CR LF each end a line
// (a tool's spinner and progress frames end in a lone carriage return), empty lines kept, nothing
// after a final line end (so "" gives no line).
std::vector<std::string> SplitOutputLines(std::string_view text);
// The text with every control character written as an escape: U+0000..U+001F and U+007F as
// "\xHH", U+0080..U+009F (as UTF-8) as "\u00HH"; everything else unchanged. Text a peer sent can
// then go into a log line without starting a line of its own or steering a terminal.
std::string EscapeControlCharacters(std::string_view text);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiLetterOrDigit(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }
// The value of a hexadecimal digit in either case; -1 for any other character.
inline int AsciiHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
// A run of ASCII digits as a 32-bit signed number; nullopt when it is empty, holds another
// character (a sign too) or does not fit (leading zeros do not count against the size).
std::optional<std::int32_t> ParseInt32Digits(std::string_view digits);
// A 32-bit signed number written as the platform's integer parsing accepts it: optional white
// space (space, tab to carriage return) around it, then an optional leading "+", "-" or the
// culture's `negativeSign`, then ASCII digits; nullopt for anything else or a value that does not
// fit (-2147483648 does).
std::optional<std::int32_t> ParseInt32(std::string_view text, std::string_view negativeSign = "-");
// The same for a 64-bit signed number (-9223372036854775808 fits).
std::optional<std::int64_t> ParseInt64(std::string_view text, std::string_view negativeSign = "-");

// Upper-case hexadecimal of the bytes.
std::string ToHexUpper(std::string_view bytes);
std::string ToHexLower(std::string_view bytes);

} // namespace Lumapak::Core::Text
