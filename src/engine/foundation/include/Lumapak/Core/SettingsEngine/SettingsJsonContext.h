#pragma once
// The types the settings files are read and written as. Lists and dictionaries of any other type
// are refused when the calling code is compiled (the types are always chosen there), so the
// "metadata was not generated" failure of a run-time lookup cannot happen.

#include "Lumapak/Core/SettingsEngine/SettingsDictionary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Lumapak::Core::SettingsEngine {

// The value kinds an entry or element can have.
enum class SettingsValueType { Boolean, NullableBoolean, Int32, NullableInt32, String };

enum class SettingsJsonShape { Value, List, Dictionary };

struct SettingsJsonTypeInfo {
    SettingsJsonShape Shape = SettingsJsonShape::Value;
    // The entry's, element's or value's kind.
    SettingsValueType ValueType = SettingsValueType::String;
    bool operator==(const SettingsJsonTypeInfo&) const = default;
};

// The type names used in log texts ("Boolean", "Nullable`1", "Int32", "String"), as the Windows
// program writes them, so the logs of both read alike.
constexpr std::string_view SettingsValueTypeName(SettingsValueType type) {
    switch (type) {
    case SettingsValueType::Boolean: return "Boolean";
    case SettingsValueType::NullableBoolean: return "Nullable`1";
    case SettingsValueType::Int32: return "Int32";
    case SettingsValueType::NullableInt32: return "Nullable`1";
    case SettingsValueType::String: return "String";
    }
    return "Object";
}

namespace detail {
template <class T> struct ScalarType {
    static constexpr bool Known = false;
};
template <> struct ScalarType<bool> {
    static constexpr bool Known = true;
    static constexpr SettingsValueType Type = SettingsValueType::Boolean;
};
template <> struct ScalarType<std::optional<bool>> {
    static constexpr bool Known = true;
    static constexpr SettingsValueType Type = SettingsValueType::NullableBoolean;
};
template <> struct ScalarType<std::int32_t> {
    static constexpr bool Known = true;
    static constexpr SettingsValueType Type = SettingsValueType::Int32;
};
template <> struct ScalarType<std::optional<std::int32_t>> {
    static constexpr bool Known = true;
    static constexpr SettingsValueType Type = SettingsValueType::NullableInt32;
};
template <> struct ScalarType<std::string> {
    static constexpr bool Known = true;
    static constexpr SettingsValueType Type = SettingsValueType::String;
};

template <class T> struct ContextEntry {
    static constexpr std::optional<SettingsJsonTypeInfo> Info() {
        if constexpr (ScalarType<T>::Known) {
            return SettingsJsonTypeInfo{SettingsJsonShape::Value, ScalarType<T>::Type};
        } else {
            return std::nullopt;
        }
    }
};
// Lists of booleans, 32-bit integers and texts (no nullable elements).
template <class E> struct ContextEntry<std::vector<E>> {
    static constexpr std::optional<SettingsJsonTypeInfo> Info() {
        if constexpr (std::is_same_v<E, bool> || std::is_same_v<E, std::int32_t> || std::is_same_v<E, std::string>) {
            return SettingsJsonTypeInfo{SettingsJsonShape::List, ScalarType<E>::Type};
        } else {
            return std::nullopt;
        }
    }
};
// Dictionaries keyed by text of every covered value kind.
template <class V> struct ContextEntry<SettingsDictionary<V>> {
    static constexpr std::optional<SettingsJsonTypeInfo> Info() {
        if constexpr (ScalarType<V>::Known) {
            return SettingsJsonTypeInfo{SettingsJsonShape::Dictionary, ScalarType<V>::Type};
        } else {
            return std::nullopt;
        }
    }
};
} // namespace detail

class SettingsJsonContext {
public:
    // The metadata of T, or none when the context does not cover T.
    template <class T> static constexpr std::optional<SettingsJsonTypeInfo> GetTypeInfo() {
        return detail::ContextEntry<T>::Info();
    }
};

class SettingsJson {
public:
    template <class T> static constexpr std::optional<SettingsJsonTypeInfo> GetGeneratedTypeInfo() {
        return SettingsJsonContext::GetTypeInfo<T>();
    }
    template <class T> static constexpr bool IsGenerated = GetGeneratedTypeInfo<T>().has_value();

    template <class T> static constexpr SettingsJsonTypeInfo GetRequiredTypeInfo() {
        static_assert(IsGenerated<T>, "Settings JSON metadata for this type was not generated.");
        return *GetGeneratedTypeInfo<T>();
    }
};

} // namespace Lumapak::Core::SettingsEngine
