#pragma once
// A tree of plain values: the input of the YAML emitter and the shape of a manifest document as
// read. A value is null, a scalar (text, boolean, integer, floating-point number, date and time,
// or a number token kept exactly as a JSON text wrote it), a mapping with text keys in its own
// order, or a sequence.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Vestrel::Tamsel::Core {

struct PlainEntry;
struct PlainValue;

using PlainMapping = std::vector<PlainEntry>;
using PlainSequence = std::vector<PlainValue>;

enum class DateTimeKind { Unspecified, Utc, Local };

// A point in time and how it is to be shown: in UTC with "Z", in local time with the local offset,
// or as the UTC clock reading with no zone.
struct PlainDateTime {
    std::chrono::system_clock::time_point Instant;
    DateTimeKind Kind = DateTimeKind::Utc;
    bool operator==(const PlainDateTime&) const = default;
};

// A point in time shown at a fixed offset from UTC (whole minutes).
struct PlainDateTimeOffset {
    std::chrono::system_clock::time_point Instant;
    std::chrono::minutes Offset{0};
    bool operator==(const PlainDateTimeOffset&) const = default;
};

// A number as a JSON text wrote it ("12345678901234567890123", "1.50"), kept digit for digit.
struct JsonNumberToken {
    std::string Text;
    bool operator==(const JsonNumberToken&) const = default;
};

struct PlainValue {
    using Storage = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, double, PlainDateTime,
                                 PlainDateTimeOffset, JsonNumberToken, PlainMapping, PlainSequence>;
    Storage Value;

    // The constructors are defined below PlainEntry, which they need complete.
    PlainValue() = default;
    PlainValue(std::nullptr_t);
    PlainValue(std::string text);
    PlainValue(std::string_view text);
    PlainValue(const char* text);
    PlainValue(bool value);
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    PlainValue(T value);
    PlainValue(double value);
    PlainValue(PlainDateTime value);
    PlainValue(PlainDateTimeOffset value);
    PlainValue(JsonNumberToken value);
    PlainValue(PlainMapping mapping);
    PlainValue(PlainSequence sequence);

    bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }

    // The tree of a JSON text: objects become mappings in their member order, arrays sequences,
    // strings texts, true/false booleans, null null, and numbers keep their token text. Raises
    // InvalidDataError for text that is not JSON and for an object naming a member twice.
    static PlainValue FromJson(std::string_view jsonText);

    bool operator==(const PlainValue&) const;
};

struct PlainEntry {
    std::string Key;
    PlainValue Value;
    bool operator==(const PlainEntry&) const = default;
};

inline PlainValue::PlainValue(std::nullptr_t) {}
inline PlainValue::PlainValue(std::string text) : Value(std::move(text)) {}
inline PlainValue::PlainValue(std::string_view text) : Value(std::string(text)) {}
inline PlainValue::PlainValue(const char* text) : Value(std::string(text)) {}
inline PlainValue::PlainValue(bool value) : Value(value) {}
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int>>
PlainValue::PlainValue(T value) {
    if constexpr (std::is_signed_v<T>) {
        Value = static_cast<std::int64_t>(value);
    } else {
        Value = static_cast<std::uint64_t>(value);
    }
}
inline PlainValue::PlainValue(double value) : Value(value) {}
inline PlainValue::PlainValue(PlainDateTime value) : Value(value) {}
inline PlainValue::PlainValue(PlainDateTimeOffset value) : Value(value) {}
inline PlainValue::PlainValue(JsonNumberToken value) : Value(std::move(value)) {}
inline PlainValue::PlainValue(PlainMapping mapping) : Value(std::move(mapping)) {}
inline PlainValue::PlainValue(PlainSequence sequence) : Value(std::move(sequence)) {}
inline bool PlainValue::operator==(const PlainValue& other) const { return Value == other.Value; }

} // namespace Vestrel::Tamsel::Core
