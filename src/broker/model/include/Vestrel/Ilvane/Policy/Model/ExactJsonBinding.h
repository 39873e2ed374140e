#pragma once
// The binder of policy and broker records over the exact JSON layer. Each record has one binding
// table (its Boost.Describe members plus an ExactRecordRules specialisation: type name, required
// members, lists a canonical text leaves out when empty); every serializer context reads and writes
// through those same tables, and a context is only the small preset below. Adding a context is
// adding one ExactJsonContext value.
//
// Value kinds, the same under every context:
// - bool: true / false; integers: a JSON number of digits within the type's range, no fraction,
//   no exponent, never quoted;
// - std::string: a JSON string, never null; std::optional<T>: JSON null is none, none is left out;
// - Selectable<T>: as optional, and remembers that the member was given (also as null);
// - std::vector<T>: an array, never null, always written (unless the context leaves an empty
//   marked list out); its elements by their own binding, so null elements exist only in lists of
//   optionals, and a null in a list of enumerations is the enumeration's refusal;
// - enumerations with EnumNames: their exact member names (ExactCaseStringEnumConverter); an
//   enumeration marked IsGenericStringEnum takes the general form instead: reading a member name
//   in any letter case with white space around it, a comma list of names (the union of their
//   values) or a 32-bit integer as a number or as decimal text; writing a value without a member
//   as its number. A generic enumeration that HasExactCaseOverride (Transport) is exact-case under
//   a context whose converter list carries its exact-case converter;
// - PolicyFormatVersion: its text; Timestamp: ISO 8601 with its offset, the fraction only when not
//   zero ("2025-03-01T12:00:00+00:00"); a text without an offset is refused, so a document names
//   the same instant on every machine;
// - ExactJsonValue: any JSON value kept as read (raw), written back compact;
// - described records: objects, members in table order when written, any order when read.

#include "Vestrel/Ilvane/Policy/Model/ExactCaseStringEnumConverter.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyFormatVersion.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyRecords.h"

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Vestrel::Ilvane::Policy::Model {

// Per-record checks a context adds to reading and writing (the broker facade's semantic checks).
// Check runs on a record just read, before its required members are checked, and on a record
// about to be written, after its fixed texts and before its members; RejectsUnknownMembers
// refuses unknown members of the records it names whatever the context says.
struct ExactRecordHooks {
    bool (*RejectsUnknownMembers)(const std::type_info& type) = nullptr;
    void (*Check)(const std::type_info& type, const void* record) = nullptr;
};

// How one serializer context reads and writes. Everything else is shared by all contexts.
struct ExactJsonContext {
    std::string_view Name = {};
    // A member the record does not have: refused (strict) or its value skipped (lenient).
    bool RejectUnknownMembers = true;
    // The context's converter list carries the exact-case converters of the generic enumerations
    // that have one (HasExactCaseOverride).
    bool ExactCaseOverrides = true;
    // Lists marked in ExactRecordRules::OmitWhenEmpty are left out when empty (the canonical text).
    bool OmitEmptyMarkedLists = false;
    JsonLayout Layout = JsonLayout::Compact;
    const ExactRecordHooks* Hooks = nullptr;
};

// One step from the root to a value, on the reader's stack; formatted only for a refusal.
struct ExactJsonPath {
    const ExactJsonPath* Parent = nullptr;
    std::string_view Member;
    std::size_t Index = 0;
    bool IsIndex = false;

    ExactJsonPath MemberOf(std::string_view name) const { return ExactJsonPath{this, name, 0, false}; }
    ExactJsonPath ElementOf(std::size_t index) const { return ExactJsonPath{this, {}, index, true}; }
    // "$", "$.Rules[2].Id"; a root path may carry its own text ("$" unless a caller gives a prefix).
    std::string ToString() const;
};

// Per record, specialised beside its Boost.Describe table:
//   static constexpr std::string_view TypeName;
//   static constexpr std::array<std::string_view, N> Required;      (optional)
//   static constexpr std::array<std::string_view, N> OmitWhenEmpty; (optional)
//   static constexpr std::array<std::string_view, N> NullRefused;   (optional: optional members
//     that may be absent but never JSON null)
//   static constexpr std::array<std::pair<std::string_view, std::string_view>, N> FixedTexts;
//     (optional: text members whose every assignment must equal the given text, such as a
//     message's kind; checked by ValidateFixedText as the member is read)
template <class T> struct ExactRecordRules;

// A record's fixed texts, none when its rules name none. A function of its own, so no lambda body
// names a member the rules may lack (clang reads such a discarded branch).
template <class Rules> constexpr std::span<const std::pair<std::string_view, std::string_view>> FixedTextsOf() {
    if constexpr (requires { Rules::FixedTexts; }) {
        return Rules::FixedTexts;
    } else {
        return {};
    }
}

// Marks an enumeration whose own binding is the general string form.
template <class T> struct IsGenericStringEnum : std::false_type {};
// Marks a generic enumeration that has an exact-case converter a context may put first.
template <class T> struct HasExactCaseOverride : std::false_type {};

// Raises PolicyJsonError "{member} must be '{expected}', but was '{value}'." ("<null>" for no
// value) with `path` unless `value` equals `expected` ordinally.
void ValidateFixedText(std::optional<std::string_view> value, std::string_view expected, std::string_view member,
                       std::string_view path = {});

// Raises ValidateFixedText's refusal (no path) for the first text member of `record` that differs
// from its fixed text; nothing for a type without rules or fixed texts. A record built in code can
// hold any text, so writing checks what reading does: no message leaves under another's kind.
template <class T> void ValidateFixedTexts(const T& record) {
    if constexpr (boost::describe::has_describe_members<T>::value) {
        constexpr auto fixed = FixedTextsOf<ExactRecordRules<T>>();
        if constexpr (!fixed.empty()) {
            boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record.*d.pointer)>, std::string>) {
                    for (const auto& [name, expected] : fixed) {
                        if (name == d.name) {
                            ValidateFixedText(std::string_view(record.*d.pointer), expected, name);
                        }
                    }
                }
            });
        }
    }
}

// The general form's reading: the value, or none when the JSON value is no name, name list or
// 32-bit integer of the enumeration.
std::optional<std::int64_t> ReadGeneralEnumValue(const ExactJsonValue& json, const std::string_view* names,
                                                 std::size_t count);

// Refusals of the binder, all PolicyJsonError with the value's path.
[[noreturn]] void ThrowExactMismatch(const ExactJsonPath& path, std::string_view expected);
[[noreturn]] void ThrowUnknownExactMember(const ExactJsonPath& path, std::string_view typeName);
[[noreturn]] void ThrowNullExactMember(const ExactJsonPath& path, std::string_view typeName, std::string_view member);
[[noreturn]] void ThrowMissingExactMembers(const ExactJsonPath& path, std::string_view typeName,
                                           const std::vector<std::string_view>& members);
// An ISO 8601 date and time with seconds or minutes, an optional fraction of up to seven digits and
// "Z" or an offset; none otherwise.
std::optional<Timestamp> ParseExactTimestamp(std::string_view text);
// The number text's value when it is an integer of digits (and a leading "-" for a signed type)
// within the type's range.
template <class T> std::optional<T> ParseExactInteger(std::string_view number) {
    const std::string_view digits =
        std::is_signed_v<T> && !number.empty() && number.front() == '-' ? number.substr(1) : number;
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    T value{};
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

template <class T, class Enable = void> struct ExactJsonBinding;

// Reading consumes the tree it reads: texts and raw values move into the record.
template <class T>
T ReadExactValue(ExactJsonValue&& json, const ExactJsonContext& context, const ExactJsonPath& path = {}) {
    return ExactJsonBinding<T>::Read(json, path, context);
}

template <class T>
T ReadExactValue(const ExactJsonValue& json, const ExactJsonContext& context, const ExactJsonPath& path = {}) {
    ExactJsonValue copy = json;
    return ExactJsonBinding<T>::Read(copy, path, context);
}

template <class T> ExactJsonValue WriteExactValue(const T& value, const ExactJsonContext& context) {
    return ExactJsonBinding<T>::Write(value, context);
}

// Reads one JSON text (ParseExactJson's refusals, repeated names included) and binds it.
template <class T> T ReadExact(std::string_view text, const ExactJsonContext& context) {
    return ReadExactValue<T>(ParseExactJson(text), context);
}

template <class T> std::string WriteExact(const T& value, const ExactJsonContext& context) {
    return WriteExactJson(WriteExactValue(value, context), context.Layout);
}

// --- Scalars ------------------------------------------------------------------------------------

template <> struct ExactJsonBinding<bool> {
    static constexpr bool HandlesNull = false;
    static bool Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        if (!json.IsBoolean()) {
            ThrowExactMismatch(path, "a boolean");
        }
        return json.Kind == JsonKind::True;
    }
    static ExactJsonValue Write(bool value, const ExactJsonContext&) { return ExactJsonValue::Boolean(value); }
};

// Integers: a JSON number of digits (a "-" first for a signed type) within the type's range; no
// fraction, no exponent, never a string.
template <class T> struct ExactJsonBinding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr bool HandlesNull = false;
    static T Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        if (json.Kind == JsonKind::Number) {
            if (const auto value = ParseExactInteger<T>(json.Text)) {
                return *value;
            }
        }
        ThrowExactMismatch(path, std::string(std::is_signed_v<T> ? "a signed " : "an unsigned ") +
                                     std::to_string(sizeof(T) * 8) + "-bit integer");
    }
    static ExactJsonValue Write(T value, const ExactJsonContext&) {
        return ExactJsonValue::Number(std::to_string(value));
    }
};

template <> struct ExactJsonBinding<std::string> {
    static constexpr bool HandlesNull = false;
    static std::string Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        if (json.Kind != JsonKind::String) {
            ThrowExactMismatch(path, "a string");
        }
        return std::move(json.Text);
    }
    static ExactJsonValue Write(const std::string& value, const ExactJsonContext&) {
        return ExactJsonValue::String(value);
    }
};

template <> struct ExactJsonBinding<Timestamp> {
    static constexpr bool HandlesNull = false;
    static Timestamp Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        if (json.Kind == JsonKind::String) {
            if (auto time = ParseExactTimestamp(json.Text)) {
                return *time;
            }
        }
        ThrowExactMismatch(path, "an ISO 8601 date and time with an offset");
    }
    static ExactJsonValue Write(const Timestamp& value, const ExactJsonContext&) {
        return ExactJsonValue::String(value.ToIsoString());
    }
};

template <> struct ExactJsonBinding<PolicyFormatVersion> {
    static constexpr bool HandlesNull = false;
    // "PolicyFormatVersion must be a string." for another token; Parse's refusal as a JSON error
    // with the same message, the parse error nested as its cause.
    static PolicyFormatVersion Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&);
    static ExactJsonValue Write(const PolicyFormatVersion& value, const ExactJsonContext&) {
        return ExactJsonValue::String(value.Text());
    }
};

// A raw JSON value a message carries unparsed: JSON null is a value like any other, and a value
// that was never set holds nothing, which cannot be written.
struct RawJsonValue {
    std::optional<ExactJsonValue> Value;
    friend bool operator==(const RawJsonValue&, const RawJsonValue&) = default;
};

template <> struct ExactJsonBinding<RawJsonValue> {
    static constexpr bool HandlesNull = true;
    static RawJsonValue Read(ExactJsonValue& json, const ExactJsonPath&, const ExactJsonContext&) {
        return RawJsonValue{std::move(json)};
    }
    // Raises Lumapak::Core::InvalidOperationError for a value that holds nothing.
    static ExactJsonValue Write(const RawJsonValue& value, const ExactJsonContext&) {
        if (!value.Value) {
            throw Lumapak::Core::InvalidOperationError("A raw JSON value that holds nothing cannot be written.");
        }
        return *value.Value;
    }
};

// A raw value: any JSON value, null included, kept as read.
template <> struct ExactJsonBinding<ExactJsonValue> {
    static constexpr bool HandlesNull = true;
    static ExactJsonValue Read(ExactJsonValue& json, const ExactJsonPath&, const ExactJsonContext&) {
        return std::move(json);
    }
    static ExactJsonValue Write(const ExactJsonValue& value, const ExactJsonContext&) { return value; }
};

template <class T> struct ExactJsonBinding < T, std::enable_if_t < std::is_enum_v<T>&& requires {
    EnumNames<T>::Members;
} >> {
    // Null reaches the converter, which refuses it as a non-string.
    static constexpr bool HandlesNull = true;
    using Names = EnumNames<T>;

    static T Read(ExactJsonValue & json, const ExactJsonPath& path, const ExactJsonContext& context) {
        if constexpr (IsGenericStringEnum<T>::value) {
            if (!(HasExactCaseOverride<T>::value && context.ExactCaseOverrides)) {
                if (const auto value = ReadGeneralEnumValue(json, Names::Members.data(), Names::Members.size())) {
                    return static_cast<T>(*value);
                }
                ThrowExactMismatch(path, "a name or number of " + std::string(Names::TypeName));
            }
        }
        if (json.Kind == JsonKind::String) {
            for (std::size_t i = 0; i < Names::Members.size(); ++i) {
                if (Names::Members[i] == json.Text) {
                    return static_cast<T>(i);
                }
            }
        }
        // The converter states the refusal in its own words.
        return ExactCaseStringEnumConverter<T>::Read(json, path.ToString());
    }

    static ExactJsonValue Write(T value, const ExactJsonContext& context) {
        if constexpr (IsGenericStringEnum<T>::value) {
            if (!(HasExactCaseOverride<T>::value && context.ExactCaseOverrides)) {
                const auto number = static_cast<std::int64_t>(value);
                if (number < 0 || static_cast<std::size_t>(number) >= Names::Members.size()) {
                    return ExactJsonValue::Number(std::to_string(number));
                }
            }
        }
        return ExactCaseStringEnumConverter<T>::Write(value);
    }
};

// --- Containers ---------------------------------------------------------------------------------

template <class T> struct ExactJsonBinding<std::optional<T>> {
    static constexpr bool HandlesNull = true;
    static bool IsAbsent(const std::optional<T>& value) { return !value.has_value(); }
    static std::optional<T> Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext& context) {
        if (json.IsNull()) {
            return std::nullopt;
        }
        return ExactJsonBinding<T>::Read(json, path, context);
    }
    static ExactJsonValue Write(const std::optional<T>& value, const ExactJsonContext& context) {
        return value ? ExactJsonBinding<T>::Write(*value, context) : ExactJsonValue::Null();
    }
};

template <class T> struct ExactJsonBinding<Selectable<T>> {
    static constexpr bool HandlesNull = true;
    static bool IsAbsent(const Selectable<T>& value) { return !value.Value().has_value(); }
    static Selectable<T> Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext& context) {
        Selectable<T> result;
        result = ExactJsonBinding<std::optional<T>>::Read(json, path, context);
        return result;
    }
    static ExactJsonValue Write(const Selectable<T>& value, const ExactJsonContext& context) {
        return ExactJsonBinding<std::optional<T>>::Write(value.Value(), context);
    }
};

template <class T> struct ExactJsonBinding<std::vector<T>> {
    static constexpr bool HandlesNull = false;
    static std::vector<T> Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext& context) {
        if (json.Kind != JsonKind::Array) {
            ThrowExactMismatch(path, "an array");
        }
        std::vector<T> values;
        values.reserve(json.Elements.size());
        for (std::size_t i = 0; i < json.Elements.size(); ++i) {
            values.push_back(ExactJsonBinding<T>::Read(json.Elements[i], path.ElementOf(i), context));
        }
        return values;
    }
    static ExactJsonValue Write(const std::vector<T>& values, const ExactJsonContext& context) {
        std::vector<ExactJsonValue> elements;
        elements.reserve(values.size());
        for (const auto& value : values) {
            elements.push_back(ExactJsonBinding<T>::Write(value, context));
        }
        return ExactJsonValue::Array(std::move(elements));
    }
};

// A map of names to raw values, kept in text order; a name is taken exactly as written (the text
// reader has refused repeated names already).
template <> struct ExactJsonBinding<std::vector<std::pair<std::string, ExactJsonValue>>> {
    using Map = std::vector<std::pair<std::string, ExactJsonValue>>;
    static constexpr bool HandlesNull = false;
    static Map Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        if (json.Kind != JsonKind::Object) {
            ThrowExactMismatch(path, "an object");
        }
        Map map;
        map.reserve(json.Members.size());
        for (auto& member : json.Members) {
            map.emplace_back(std::move(member.Name), std::move(member.Value));
        }
        return map;
    }
    static ExactJsonValue Write(const Map& map, const ExactJsonContext&) {
        std::vector<ExactJsonMember> members;
        members.reserve(map.size());
        for (const auto& [name, value] : map) {
            members.push_back(ExactJsonMember{name, value});
        }
        return ExactJsonValue::Object(std::move(members));
    }
};

// --- Records ------------------------------------------------------------------------------------

template <class Binding, class Field> bool IsAbsentExactValue(const Field& value) {
    if constexpr (requires { Binding::IsAbsent(value); }) {
        return Binding::IsAbsent(value);
    } else {
        return false;
    }
}

template <class T>
struct ExactJsonBinding<T, std::enable_if_t<std::is_class_v<T> && boost::describe::has_describe_members<T>::value>> {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    using Rules = ExactRecordRules<T>;
    static constexpr std::size_t Count = boost::mp11::mp_size<Members>::value;
    static constexpr bool HandlesNull = false;

    static T Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext& context) {
        if (json.Kind != JsonKind::Object) {
            ThrowExactMismatch(path, "an object");
        }
        T record{};
        std::array<bool, Count> seen{};
        for (auto& member : json.Members) {
            const std::size_t index = IndexOf(member.Name);
            const ExactJsonPath child = path.MemberOf(member.Name);
            if (index == Count) {
                if (context.RejectUnknownMembers ||
                    (context.Hooks && context.Hooks->RejectsUnknownMembers(typeid(T)))) {
                    ThrowUnknownExactMember(child, Rules::TypeName);
                }
                continue;
            }
            seen[index] = true;
            boost::mp11::mp_with_index<Count>(index, [&](auto i) {
                using D = boost::mp11::mp_at_c<Members, decltype(i)::value>;
                auto& field = record.*D::pointer;
                using Field = std::remove_cvref_t<decltype(field)>;
                if ((!ExactJsonBinding<Field>::HandlesNull || Flags().NullRefused[index]) && member.Value.IsNull()) {
                    ThrowNullExactMember(child, Rules::TypeName, D::name);
                }
                field = ExactJsonBinding<Field>::Read(member.Value, child, context);
                if constexpr (std::is_same_v<Field, std::string>) {
                    for (const auto& [name, expected] : FixedTextsOf<Rules>()) {
                        if (name == D::name) {
                            ValidateFixedText(std::string_view(field), expected, name, child.ToString());
                        }
                    }
                }
            });
        }
        if (context.Hooks) {
            context.Hooks->Check(typeid(T), &record);
        }
        if constexpr (requires { Rules::Required; }) {
            std::vector<std::string_view> missing;
            for (std::size_t i = 0; i < Count; ++i) {
                if (!seen[i] && Flags().Required[i]) {
                    missing.push_back(Flags().Names[i]);
                }
            }
            if (!missing.empty()) {
                ThrowMissingExactMembers(path, Rules::TypeName, missing);
            }
        }
        return record;
    }

    static ExactJsonValue Write(const T& record, const ExactJsonContext& context) {
        ValidateFixedTexts(record);
        if (context.Hooks) {
            context.Hooks->Check(typeid(T), &record);
        }
        std::vector<ExactJsonMember> members;
        members.reserve(Count);
        std::size_t index = 0;
        boost::mp11::mp_for_each<Members>([&](auto d) {
            const auto& field = record.*d.pointer;
            using Field = std::remove_cvref_t<decltype(field)>;
            const std::size_t current = index++;
            if (IsAbsentExactValue<ExactJsonBinding<Field>>(field)) {
                return;
            }
            if constexpr (requires { field.empty(); }) {
                if (context.OmitEmptyMarkedLists && Flags().OmitWhenEmpty[current] && field.empty()) {
                    return;
                }
            }
            members.push_back(ExactJsonMember{std::string(d.name), ExactJsonBinding<Field>::Write(field, context)});
        });
        return ExactJsonValue::Object(std::move(members));
    }

private:
    struct MemberFlags {
        std::array<std::string_view, Count> Names{};
        std::array<bool, Count> Required{};
        std::array<bool, Count> OmitWhenEmpty{};
        std::array<bool, Count> NullRefused{};
    };

    static const MemberFlags& Flags() {
        static const MemberFlags flags = [] {
            MemberFlags result;
            std::size_t i = 0;
            boost::mp11::mp_for_each<Members>([&](auto d) {
                result.Names[i] = d.name;
                if constexpr (requires { Rules::Required; }) {
                    for (const auto name : Rules::Required) {
                        result.Required[i] = result.Required[i] || name == d.name;
                    }
                }
                if constexpr (requires { Rules::NullRefused; }) {
                    for (const auto name : Rules::NullRefused) {
                        result.NullRefused[i] = result.NullRefused[i] || name == d.name;
                    }
                }
                if constexpr (requires { Rules::OmitWhenEmpty; }) {
                    for (const auto name : Rules::OmitWhenEmpty) {
                        result.OmitWhenEmpty[i] = result.OmitWhenEmpty[i] || name == d.name;
                    }
                }
                ++i;
            });
            return result;
        }();
        return flags;
    }

    static std::size_t IndexOf(std::string_view name) {
        const auto& names = Flags().Names;
        for (std::size_t i = 0; i < Count; ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        return Count;
    }
};

} // namespace Vestrel::Ilvane::Policy::Model
