#pragma once
// Writes a boost::json::value as text, byte for byte the way the Windows program's serializer does,
// so that files written here and there are interchangeable and diff cleanly.
//
// Layout:
// - members in the order the object holds them (insertion order);
// - compact: no white space at all, e.g. {"a":[1,2]};
// - indented: two spaces per level, one member or element per line, ": " after a name, the chosen
//   line end between lines, none after the last; empty objects and arrays stay "{}" and "[]".
//
// Strings and member names use that serializer's default escaping:
// - printable ASCII (U+0020..U+007E) is written as is, except the characters below;
// - \n \r \t \b \f and the backslash keep their two-character forms (\n, \r, \t, \b, \f, \\);
// - the quotation mark is written \u0022 (the default encoder has no short form for it);
// - the HTML-sensitive < > & ' + and the grave accent ` are written \u003C \u003E \u0026 \u0027
//   \u002B \u0060;
// - every other character (other controls, DEL, everything outside ASCII) as \uXXXX with upper-case
//   hexadecimal, characters above U+FFFF as their UTF-16 surrogate pair (\uD83D\uDE00);
// - bytes that are not valid UTF-8 are written as \uFFFD, as the platform's text decoding does.
//
// Numbers: integers in decimal; doubles in the shortest form that reads back exactly, fixed
// notation for decimal exponents from -4 to 16 and otherwise "E+XX" / "E-XX" (at least two exponent
// digits), e.g. 0.0001, 1E-05, 1000000000000000, 1E+17. NaN and infinities raise ArgumentError, as
// there.

#include <boost/json/fwd.hpp>

#include <string>
#include <string_view>

namespace Lumapak::Core::Json {

struct JsonWriterOptions {
    bool Indented = false;
    // Line end of the indented form; ignored when compact.
    std::string NewLine = "\r\n";
};

class JsonWriter {
public:
    static std::string Write(const boost::json::value& value, const JsonWriterOptions& options = {});
    static std::string WriteCompact(const boost::json::value& value);
    static std::string WriteIndented(const boost::json::value& value, std::string_view newLine = "\r\n");

    // Appends `text` as a quoted, escaped JSON string.
    static void AppendString(std::string& out, std::string_view text);
    // Appends a double the way Write does.
    static void AppendDouble(std::string& out, double value);
};

} // namespace Lumapak::Core::Json
