/*
 * Serializes a JSON value to text, either on one line or indented by two spaces per level. Write
 * starts WriteValue at depth 0, which calls itself for array elements and object members and
 * appends everything to one output string. Strings and doubles go through the public Append
 * methods, which other code can call to build JSON piece by piece with the same escaping and
 * number form.
 */
#include "Lumapak/Core/Json/JsonWriter.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Lumapak::Core::Json {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscapedUnit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void AppendNewLine(std::string& out, const JsonWriterOptions& options, int depth) {
    out += options.NewLine;
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// `depth` counts the containers around the value. Contents go one level deeper and the closing
// bracket returns to `depth`. The recursion is as deep as the value is nested.
void WriteValue(std::string& out, const boost::json::value& value, const JsonWriterOptions& options, int depth) {
    switch (value.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: {
        // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run
        // out of room and its error code is not looked at.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value.get_int64());
        out.append(buf, r.ptr);
        return;
    }
    case boost::json::kind::uint64: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value.get_uint64());
        out.append(buf, r.ptr);
        return;
    }
    case boost::json::kind::double_: JsonWriter::AppendDouble(out, value.get_double()); return;
    case boost::json::kind::string: {
        const auto& s = value.get_string();
        JsonWriter::AppendString(out, std::string_view(s.data(), s.size()));
        return;
    }
    case boost::json::kind::array: {
        const auto& a = value.get_array();
        out += '[';
        bool first = true;
        for (const auto& element : a) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (options.Indented) {
                AppendNewLine(out, options, depth + 1);
            }
            WriteValue(out, element, options, depth + 1);
        }
        // Skipped for an empty array, which thus stays "[]" even when indented.
        if (options.Indented && !a.empty()) {
            AppendNewLine(out, options, depth);
        }
        out += ']';
        return;
    }
    case boost::json::kind::object: {
        const auto& o = value.get_object();
        out += '{';
        bool first = true;
        for (const auto& member : o) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (options.Indented) {
                AppendNewLine(out, options, depth + 1);
            }
            JsonWriter::AppendString(out, std::string_view(member.key().data(), member.key().size()));
            out += options.Indented ? ": " : ":";
            WriteValue(out, member.value(), options, depth + 1);
        }
        if (options.Indented && !o.empty()) {
            AppendNewLine(out, options, depth);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

void JsonWriter::AppendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\\': out += "\\\\"; continue;
            case '"':
            case '<':
            case '>':
            case '&':
            case '\'':
            case '+':
            case '`': AppendEscapedUnit(out, c); continue;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendEscapedUnit(out, c);
                } else {
                    out += static_cast<char>(c);
                }
                continue;
            }
        }
        // `i` still points at the lead byte, because only the ASCII branch has moved it.
        // DecodeUtf8 has to advance it past the sequence, or the loop would not end.
        const char32_t cp = Text::DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // JSON escapes are UTF-16 units, so a code point above U+FFFF needs a surrogate pair.
            // For U+1F600, v is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits
            // 0x200 give 0xDE00.
            const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
            AppendEscapedUnit(out, 0xD800 + (v >> 10));
            AppendEscapedUnit(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendEscapedUnit(out, static_cast<std::uint32_t>(cp));
        }
    }
    out += '"';
}

void JsonWriter::AppendDouble(std::string& out, double value) {
    // JSON has no notation for these values. When thrown from within Write, the text built so far
    // is discarded.
    if (!std::isfinite(value)) {
        throw ArgumentError("Infinity and NaN cannot be written as JSON numbers.");
    }
    // The invariant general number form, as the Windows serializer writes doubles.
    out += Text::FormatRoundTrip(value, Text::NumberSymbols{});
}

std::string JsonWriter::Write(const boost::json::value& value, const JsonWriterOptions& options) {
    std::string out;
    WriteValue(out, value, options, 0);
    return out;
}

std::string JsonWriter::WriteCompact(const boost::json::value& value) { return Write(value, {}); }

std::string JsonWriter::WriteIndented(const boost::json::value& value, std::string_view newLine) {
    JsonWriterOptions options;
    options.Indented = true;
    options.NewLine = std::string(newLine);
    return Write(value, options);
}

} // namespace Lumapak::Core::Json
