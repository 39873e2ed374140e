#pragma once
// Reads and writes records as JSON through their Boost.Describe tables, so that no format needs
// field-by-field code. A format's .cpp describes its records (BOOST_DESCRIBE_STRUCT, in the
// records' namespace) and calls ReadJson / WriteJson; this header pulls in Boost.JSON, so only .cpp
// files include it.
//
// Mapping:
// - bool: true / false;
// - integers: JSON integers within the type's range (no fractions, no exponents);
// - floating point: any JSON number;
// - std::string: a JSON string (never null);
// - std::optional<T>: null when empty;
// - std::vector<T>: an array;
// - OrderedObject<T> (name/value pairs): an object whose members keep their order;
//   std::map<std::string, T, Compare>: an object; a name that the map's comparison finds twice
//   makes the document unreadable;
// - UtcTime: an ISO 8601 text in UTC with seven fraction digits and "Z"
//   ("2025-03-01T08:15:30.1234567Z"); reading takes fewer fraction digits (or none), and an
//   offset ("+01:00"), which is taken into UTC;
// - described enums: their number;
// - Text::DateTimeOffset: ISO 8601 with its offset, the fraction only when not zero
//   ("2026-12-27T09:30:05.5+01:00"); reading takes the forms of DateTimeOffset::ParseIso;
// - std::chrono::year_month_day: "2026-12-27";
// - Text::Guid: its hyphenated lower-case form; reading takes either case;
// - described structs: an object with one member per described member, in the order of the
//   description and named exactly like it. Reading leaves missing members at their default (unless
//   the record's JsonRecordRules require every member); null where a struct is expected makes the
//   document unreadable. Unknown members are ignored unless the record's JsonRecordRules say
//   otherwise.
//
// Anything that does not fit raises InvalidDataError, whose message names the place in the
// document ("$.WinGet.Search.ConsecutiveFailures").
//
// Other types join by specialising JsonBinding<T> with
//   static boost::json::value Write(const T&);
//   static T Read(const boost::json::value&, const JsonPath*);

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Guid.h"

#include <boost/describe/enum.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Lumapak::Core::Json {

using UtcTime = std::chrono::system_clock::time_point;

// Name/value pairs written as a JSON object in their own order.
template <class T> using OrderedObject = std::vector<std::pair<std::string, T>>;

// One step of the way from the document's root to a value; lives on the reader's stack.
struct JsonPath {
    const JsonPath* Parent = nullptr;
    std::string_view Member;
    std::size_t Index = 0;
    bool IsIndex = false;

    JsonPath MemberOf(std::string_view name) const { return JsonPath{this, name, 0, false}; }
    JsonPath ElementOf(std::size_t index) const { return JsonPath{this, {}, index, true}; }
};

// How a described record is read; a format's .cpp specialises it for its records before reading.
template <class T> struct JsonRecordRules {
    // A member the record does not have makes the document unreadable, its message naming it.
    static constexpr bool RejectUnknownMembers = false;
    // null for a member that is a text or a collection reads as empty (otherwise: unreadable).
    static constexpr bool NullReadsAsEmpty = false;
    // A member missing from the object makes the document unreadable, its message naming it (a
    // member that may be null must still be written).
    static constexpr bool RequireAllMembers = false;
    // A format whose names differ from the declared ones adds
    //   static std::string JsonName(std::string_view declared);
    // (asked once per member).
};

// A record's RequireAllMembers rule; false for rules written before it existed.
template <class T> constexpr bool RequiresAllJsonMembers() {
    if constexpr (requires { JsonRecordRules<T>::RequireAllMembers; }) {
        return JsonRecordRules<T>::RequireAllMembers;
    } else {
        return false;
    }
}

// The member's name in the document: the rules' JsonName of its declared name, or that name.
template <class T, class Member> std::string_view JsonMemberName(Member member) {
    if constexpr (requires { JsonRecordRules<T>::JsonName(std::string_view()); }) {
        static const std::string name(JsonRecordRules<T>::JsonName(member.name));
        return name;
    } else {
        return member.name;
    }
}

// "$", "$.a.b", "$.list[2]".
std::string FormatJsonPath(const JsonPath* path);
// Raises InvalidDataError: "The JSON value at <path> could not be read as <expected>."
[[noreturn]] void ThrowJsonMismatch(const JsonPath* path, std::string_view expected);
// Raises InvalidDataError: "The JSON member <path> is not part of the format."
[[noreturn]] void ThrowUnknownJsonMember(const JsonPath* path);
// Raises InvalidDataError: "The JSON member <path> is missing."
[[noreturn]] void ThrowMissingJsonMember(const JsonPath* path);

// "2025-03-01T08:15:30.1234567Z": UTC, 100 ns ticks, cut.
std::string FormatUtcTime(UtcTime time);
// ISO 8601 date and time ("yyyy-MM-ddTHH:mm[:ss[.fraction]]" with "Z", an offset or neither, or a
// date alone); a time without zone counts as UTC; fraction digits beyond the seventh are cut.
std::optional<UtcTime> ParseUtcTime(std::string_view text);

template <class T, class Enable = void> struct JsonBinding;

template <class T> boost::json::value ToJson(const T& value) { return JsonBinding<T>::Write(value); }

template <class T> T FromJson(const boost::json::value& json, const JsonPath* path = nullptr) {
    const JsonPath root;
    return JsonBinding<T>::Read(json, path ? path : &root);
}

// Parses the text and binds it. Malformed JSON raises InvalidDataError too.
boost::json::value ParseJson(std::string_view text, const boost::json::parse_options& options = {});

template <class T> T ReadJson(std::string_view text, const boost::json::parse_options& options = {}) {
    return FromJson<T>(ParseJson(text, options));
}

template <class T> std::string WriteJson(const T& value, const JsonWriterOptions& options = {}) {
    return JsonWriter::Write(ToJson(value), options);
}

// --- Scalars ------------------------------------------------------------------------------------

template <> struct JsonBinding<bool> {
    static boost::json::value Write(bool value) { return boost::json::value(value); }
    static bool Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_bool()) {
            ThrowJsonMismatch(path, "a boolean");
        }
        return json.get_bool();
    }
};

template <class T> struct JsonBinding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static boost::json::value Write(T value) {
        if constexpr (std::is_signed_v<T>) {
            return boost::json::value(static_cast<std::int64_t>(value));
        } else {
            return boost::json::value(static_cast<std::uint64_t>(value));
        }
    }
    static T Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_int64() && std::in_range<T>(json.get_int64())) {
            return static_cast<T>(json.get_int64());
        }
        if (json.is_uint64() && std::in_range<T>(json.get_uint64())) {
            return static_cast<T>(json.get_uint64());
        }
        ThrowJsonMismatch(path, IntegerName());
    }
    static std::string IntegerName() {
        return std::string(std::is_signed_v<T> ? "a signed " : "an unsigned ") + std::to_string(sizeof(T) * 8) +
               "-bit integer";
    }
};

template <class T> struct JsonBinding<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static boost::json::value Write(T value) { return boost::json::value(static_cast<double>(value)); }
    static T Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_number()) {
            ThrowJsonMismatch(path, "a number");
        }
        return static_cast<T>(json.to_number<double>());
    }
};

template <> struct JsonBinding<std::string> {
    static boost::json::value Write(const std::string& value) { return boost::json::value(value); }
    static std::string Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_string()) {
            ThrowJsonMismatch(path, "a string");
        }
        const auto& text = json.get_string();
        return std::string(text.data(), text.size());
    }
};

template <> struct JsonBinding<UtcTime> {
    static boost::json::value Write(UtcTime value) { return boost::json::value(FormatUtcTime(value)); }
    static UtcTime Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            const auto& text = json.get_string();
            if (auto time = ParseUtcTime(std::string_view(text.data(), text.size()))) {
                return *time;
            }
        }
        ThrowJsonMismatch(path, "an ISO 8601 date and time");
    }
};

template <> struct JsonBinding<Text::DateTimeOffset> {
    static boost::json::value Write(const Text::DateTimeOffset& value) {
        return boost::json::value(value.ToIsoString());
    }
    static Text::DateTimeOffset Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            const auto& text = json.get_string();
            if (auto time = Text::DateTimeOffset::ParseIso(std::string_view(text.data(), text.size()))) {
                return *time;
            }
        }
        ThrowJsonMismatch(path, "an ISO 8601 date and time");
    }
};

template <> struct JsonBinding<std::chrono::year_month_day> {
    static boost::json::value Write(std::chrono::year_month_day value) {
        return boost::json::value(Text::FormatIsoDate(value));
    }
    static std::chrono::year_month_day Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            const auto& text = json.get_string();
            if (auto date = Text::ParseIsoDate(std::string_view(text.data(), text.size()))) {
                return *date;
            }
        }
        ThrowJsonMismatch(path, "an ISO 8601 date");
    }
};

template <> struct JsonBinding<Text::Guid> {
    static boost::json::value Write(const Text::Guid& value) { return boost::json::value(value.ToString()); }
    static Text::Guid Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            const auto& text = json.get_string();
            if (auto guid = Text::Guid::Parse(std::string_view(text.data(), text.size()))) {
                return *guid;
            }
        }
        ThrowJsonMismatch(path, "a GUID");
    }
};

template <class T>
struct JsonBinding<T, std::enable_if_t<std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value>> {
    using Underlying = std::underlying_type_t<T>;
    static boost::json::value Write(T value) { return JsonBinding<Underlying>::Write(static_cast<Underlying>(value)); }
    static T Read(const boost::json::value& json, const JsonPath* path) {
        return static_cast<T>(JsonBinding<Underlying>::Read(json, path));
    }
};

// --- Containers ---------------------------------------------------------------------------------

template <class T> struct JsonBinding<std::optional<T>> {
    static boost::json::value Write(const std::optional<T>& value) {
        return value ? JsonBinding<T>::Write(*value) : boost::json::value(nullptr);
    }
    static std::optional<T> Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_null()) {
            return std::nullopt;
        }
        return JsonBinding<T>::Read(json, path);
    }
};

// What a list's reader does with a null element: hand it to the element's binding (which refuses
// it unless the element is optional) or leave it out.
enum class JsonNullElements { Read, Skip };

// A list written and read element by element in order; a list binding with other null handling
// derives from this one.
template <class T, JsonNullElements Nulls = JsonNullElements::Read> struct JsonListBinding {
    static boost::json::value Write(const std::vector<T>& values) {
        boost::json::array array;
        array.reserve(values.size());
        for (const auto& value : values) {
            array.push_back(JsonBinding<T>::Write(value));
        }
        return boost::json::value(std::move(array));
    }
    static std::vector<T> Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_array()) {
            ThrowJsonMismatch(path, "an array");
        }
        const auto& array = json.get_array();
        std::vector<T> values;
        values.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            if constexpr (Nulls == JsonNullElements::Skip) {
                if (array[i].is_null()) {
                    continue;
                }
            }
            const JsonPath element = path->ElementOf(i);
            values.push_back(JsonBinding<T>::Read(array[i], &element));
        }
        return values;
    }
};
template <class T> struct JsonBinding<std::vector<T>> : JsonListBinding<T> {};

template <class T> struct JsonBinding<std::vector<std::pair<std::string, T>>> {
    static boost::json::value Write(const OrderedObject<T>& members) {
        boost::json::object object;
        object.reserve(members.size());
        for (const auto& [name, value] : members) {
            object.insert_or_assign(name, JsonBinding<T>::Write(value));
        }
        return boost::json::value(std::move(object));
    }
    static OrderedObject<T> Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_object()) {
            ThrowJsonMismatch(path, "an object");
        }
        OrderedObject<T> members;
        members.reserve(json.get_object().size());
        for (const auto& member : json.get_object()) {
            const std::string_view name(member.key().data(), member.key().size());
            const JsonPath child = path->MemberOf(name);
            members.emplace_back(std::string(name), JsonBinding<T>::Read(member.value(), &child));
        }
        return members;
    }
};

template <class T, class Compare, class Allocator> struct JsonBinding<std::map<std::string, T, Compare, Allocator>> {
    using Map = std::map<std::string, T, Compare, Allocator>;
    static boost::json::value Write(const Map& members) {
        boost::json::object object;
        object.reserve(members.size());
        for (const auto& [name, value] : members) {
            object.insert_or_assign(name, JsonBinding<T>::Write(value));
        }
        return boost::json::value(std::move(object));
    }
    static Map Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_object()) {
            ThrowJsonMismatch(path, "an object");
        }
        Map members;
        for (const auto& member : json.get_object()) {
            const std::string_view name(member.key().data(), member.key().size());
            const JsonPath child = path->MemberOf(name);
            if (!members.emplace(std::string(name), JsonBinding<T>::Read(member.value(), &child)).second) {
                ThrowJsonMismatch(&child, "a member whose name is not already taken");
            }
        }
        return members;
    }
};

// --- Described structs --------------------------------------------------------------------------

// Texts and collections, which JsonRecordRules::NullReadsAsEmpty lets read null as empty.
template <class T>
inline constexpr bool IsEmptiable = requires(T value) {
    value.empty();
    value.clear();
};

template <class T>
struct JsonBinding<T, std::enable_if_t<std::is_class_v<T> && boost::describe::has_describe_members<T>::value>> {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

    static boost::json::value Write(const T& record) {
        boost::json::object object;
        object.reserve(boost::mp11::mp_size<Members>::value);
        boost::mp11::mp_for_each<Members>([&](auto member) {
            using Field = std::remove_cvref_t<decltype(record.*member.pointer)>;
            object.insert_or_assign(JsonMemberName<T>(member), JsonBinding<Field>::Write(record.*member.pointer));
        });
        return boost::json::value(std::move(object));
    }

    static T Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_object()) {
            ThrowJsonMismatch(path, "an object");
        }
        const auto& object = json.get_object();
        if constexpr (JsonRecordRules<T>::RejectUnknownMembers) {
            for (const auto& entry : object) {
                const std::string_view name(entry.key().data(), entry.key().size());
                bool known = false;
                boost::mp11::mp_for_each<Members>(
                    [&](auto member) { known = known || name == JsonMemberName<T>(member); });
                if (!known) {
                    const JsonPath child = path->MemberOf(name);
                    ThrowUnknownJsonMember(&child);
                }
            }
        }
        T record{};
        boost::mp11::mp_for_each<Members>([&](auto member) {
            using Field = std::remove_cvref_t<decltype(record.*member.pointer)>;
            const std::string_view name = JsonMemberName<T>(member);
            const auto found = object.find(name);
            if constexpr (RequiresAllJsonMembers<T>()) {
                if (found == object.end()) {
                    const JsonPath child = path->MemberOf(name);
                    ThrowMissingJsonMember(&child);
                }
            }
            if (found != object.end()) {
                if constexpr (JsonRecordRules<T>::NullReadsAsEmpty && IsEmptiable<Field>) {
                    if (found->value().is_null()) {
                        record.*member.pointer = Field{};
                        return;
                    }
                }
                const JsonPath child = path->MemberOf(name);
                record.*member.pointer = JsonBinding<Field>::Read(found->value(), &child);
            }
        });
        return record;
    }
};

} // namespace Lumapak::Core::Json
