#pragma once
// The exact JSON layer under the policy documents and the broker messages. A text is read once
// into a tree that keeps what a plain JSON value loses: members in text order, numbers with the text
// they were written in, and the JSON path of every refusal. Reading refuses what the formats refuse:
// a member name repeated in one object (ordinal, case-sensitive, after unescaping), escapes that
// leave a lone surrogate, bytes that are not UTF-8, comments, trailing commas, text after the value
// and nesting deeper than the limit (64 levels). Boost.JSON's token parser does the reading; it stays
// in the .cpp files.

#include "Lumapak/Core/Errors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Ilvane::Policy::Model {

// A refusal of policy or broker JSON: the message is the fixed sentence, Path() the JSON path of
// the value concerned ("$.Rules[0].Id"), empty where the sentence names no place.
class PolicyJsonError : public Lumapak::Core::InvalidDataError {
public:
    explicit PolicyJsonError(const std::string& message, std::string path = {})
        : InvalidDataError(message), path_(std::move(path)) {}
    const std::string& Path() const noexcept { return path_; }
    const char* TypeName() const noexcept override { return "PolicyJsonError"; }

private:
    std::string path_;
};

// The refusal of a string value that is not valid text (not UTF-8, or a lone surrogate escape), for
// readers that name such values in words of their own.
class PolicyJsonStringError : public PolicyJsonError {
public:
    using PolicyJsonError::PolicyJsonError;
    const char* TypeName() const noexcept override { return "PolicyJsonStringError"; }
};

enum class JsonKind : std::uint8_t { Null, False, True, Number, String, Array, Object };

struct ExactJsonMember;

// One JSON value as read: a value type, so a raw value copied into a record is detached from the
// text it came from.
struct ExactJsonValue {
    JsonKind Kind = JsonKind::Null;
    // A string's text with its escapes resolved (UTF-8); a number's text exactly as written.
    std::string Text;
    std::vector<ExactJsonValue> Elements;
    // In text order.
    std::vector<ExactJsonMember> Members;

    static ExactJsonValue Null();
    static ExactJsonValue Boolean(bool value);
    static ExactJsonValue String(std::string text);
    // `text` must be a JSON number; it is written back unchanged.
    static ExactJsonValue Number(std::string text);
    static ExactJsonValue Array(std::vector<ExactJsonValue> elements);
    static ExactJsonValue Object(std::vector<ExactJsonMember> members);

    bool IsNull() const noexcept { return Kind == JsonKind::Null; }
    bool IsBoolean() const noexcept { return Kind == JsonKind::False || Kind == JsonKind::True; }
    // The first member of that name (ordinal), or null.
    const ExactJsonValue* Find(std::string_view name) const noexcept;

    friend bool operator==(const ExactJsonValue& a, const ExactJsonValue& b);
};

struct ExactJsonMember {
    std::string Name;
    ExactJsonValue Value;
    friend bool operator==(const ExactJsonMember& a, const ExactJsonMember& b) = default;
};

struct ExactJsonReadOptions {
    // Deepest nesting of arrays and objects; 0 means 64. A negative value is an ArgumentError.
    int MaxDepth = 0;
};

// Reads one JSON document (white space around the value allowed, nothing else). Raises
// PolicyJsonError:
// - "The JSON input is empty." for a text without a token;
// - "The JSON input ended before the current value was complete." for a cut-off text;
// - "Duplicate JSON property name '{name}' is not allowed; property names are compared using ordinal,
//   case-sensitive equality." with the repeated member's path;
// - "A JSON property name contains an invalid Unicode escape sequence." for a member name that is
//   not UTF-8 or holds a lone surrogate escape, with the reader's own error nested as its cause;
// - "The JSON value at {path} nests deeper than {max} levels." beyond the depth limit;
// - "The JSON text is not valid at byte {offset}: {reason}." for anything else the reader refuses
//   (a string value that is not UTF-8 or holds a lone surrogate escape, raised as a
//   PolicyJsonStringError, a comment, a trailing comma, text after the value).
// The first problem in text order wins.
ExactJsonValue ParseExactJson(std::string_view text, const ExactJsonReadOptions& options = {});

// Reads only the first JSON value of `text` and builds nothing: the refusals of ParseExactJson
// except that text after the first value is left alone. What PolicyJsonInput's raw-text scan runs.
void ScanExactJson(std::string_view text, const ExactJsonReadOptions& options = {});

enum class JsonLayout {
    // No white space at all.
    Compact,
    // Two spaces per level, one member or element per line, ": " after a name, CR LF between lines.
    Indented,
};

// Writes the value: numbers with their own text, strings and names escaped as JsonWriter escapes
// them, members in their order. Reading the result gives an equal value.
std::string WriteExactJson(const ExactJsonValue& value, JsonLayout layout = JsonLayout::Compact);

} // namespace Vestrel::Ilvane::Policy::Model
