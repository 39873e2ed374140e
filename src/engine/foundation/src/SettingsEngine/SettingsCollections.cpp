#include "src/SettingsEngine/SettingsCollections.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace Lumapak::Core::SettingsEngine::detail {

namespace {

// The JSON value as the requested kind; none when it is of another kind. A JSON null text reads
// as "" (texts have no null here).
std::optional<SettingsUntyped> FromJson(const boost::json::value& json, SettingsValueType type) {
    switch (type) {
    case SettingsValueType::NullableBoolean:
        if (json.is_null()) {
            return SettingsUntyped(std::monostate{});
        }
        [[fallthrough]];
    case SettingsValueType::Boolean:
        if (json.is_bool()) {
            return SettingsUntyped(json.get_bool());
        }
        return std::nullopt;
    case SettingsValueType::NullableInt32:
        if (json.is_null()) {
            return SettingsUntyped(std::monostate{});
        }
        [[fallthrough]];
    case SettingsValueType::Int32:
        if (json.is_int64() && json.get_int64() >= INT32_MIN && json.get_int64() <= INT32_MAX) {
            return SettingsUntyped(static_cast<std::int32_t>(json.get_int64()));
        }
        if (json.is_uint64() && json.get_uint64() <= INT32_MAX) {
            return SettingsUntyped(static_cast<std::int32_t>(json.get_uint64()));
        }
        return std::nullopt;
    case SettingsValueType::String:
        if (json.is_string()) {
            return SettingsUntyped(std::string(json.get_string()));
        }
        if (json.is_null()) {
            return SettingsUntyped(std::string());
        }
        return std::nullopt;
    }
    return std::nullopt;
}

boost::json::value ToJson(const SettingsUntyped& value) {
    return std::visit(
        [](const auto& v) -> boost::json::value {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, std::string>) {
                return boost::json::value(boost::json::string_view(v.data(), v.size()));
            } else {
                return boost::json::value(v);
            }
        },
        value);
}

boost::json::value ParseSettingsJson(std::string_view text) {
    boost::json::parse_options options;
    options.allow_trailing_commas = true;
    std::error_code ec;
    boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
    if (ec) {
        throw InvalidDataError("The settings file is not valid JSON: " + ec.message());
    }
    return value;
}

std::string TypeName(SettingsValueType type) { return std::string(SettingsValueTypeName(type)); }

// The kind's part of the dictionary texts: the key type is always text.
std::string DictionaryTypes(SettingsValueType type) {
    return "Tried to get a dictionary setting with a key of type String and a value of type " + TypeName(type);
}

} // namespace

bool IsOfKind(const SettingsUntyped& value, SettingsValueType type) {
    switch (type) {
    case SettingsValueType::Boolean: return std::holds_alternative<bool>(value);
    case SettingsValueType::NullableBoolean:
        return std::holds_alternative<bool>(value) || std::holds_alternative<std::monostate>(value);
    case SettingsValueType::Int32: return std::holds_alternative<std::int32_t>(value);
    case SettingsValueType::NullableInt32:
        return std::holds_alternative<std::int32_t>(value) || std::holds_alternative<std::monostate>(value);
    case SettingsValueType::String:
        return std::holds_alternative<std::string>(value) || std::holds_alternative<std::monostate>(value);
    }
    return false;
}

std::string DisplayText(const SettingsUntyped& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return "";
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else {
                return std::to_string(v);
            }
        },
        value);
}

// --- dictionaries ----------------------------------------------------------------------------

bool DictionaryTraits::AllOfKind(const Collection& entries, SettingsValueType type) {
    return std::all_of(entries.begin(), entries.end(), [&](const auto& e) { return IsOfKind(e.second, type); });
}

std::optional<SettingsUntypedEntries> DictionaryTraits::Parse(std::string_view text, SettingsValueType type) {
    const boost::json::value json = ParseSettingsJson(text);
    Collection entries;
    if (json.is_null()) {
        return entries;
    }
    if (!json.is_object()) {
        return std::nullopt;
    }
    for (const auto& member : json.get_object()) {
        auto value = FromJson(member.value(), type);
        if (!value) {
            return std::nullopt;
        }
        entries.emplace_back(std::string(member.key()), std::move(*value));
    }
    return entries;
}

std::string DictionaryTraits::Serialize(const Collection& entries) {
    boost::json::object object;
    for (const auto& [k, v] : entries) {
        object[boost::json::string_view(k.data(), k.size())] = ToJson(v);
    }
    return Json::JsonWriter::WriteIndented(object, "\r\n");
}

std::string DictionaryTraits::CachedOfOtherKind(SettingsValueType type) {
    return DictionaryTypes(type) + ", which is not the type of the dictionary";
}

std::string DictionaryTraits::OnDiskOfOtherKind(SettingsValueType type, std::string_view text) {
    return DictionaryTypes(type) + ", but the setting on disk (" + std::string(text) +
           ") cannot be deserialized to that";
}

std::string DictionaryTraits::LoadFailure(std::string_view name) {
    return "Could not load dictionary name " + std::string(name);
}

std::string DictionaryTraits::WriteFailure(std::string_view name, const Collection& entries) {
    std::string text;
    for (const auto& [k, v] : entries) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "[" + k + ", " + DisplayText(v) + "]";
    }
    return "CANNOT SET SETTING DICTIONARY FOR setting=" + std::string(name) + " [" + text + "]";
}

// --- lists -----------------------------------------------------------------------------------

bool ListTraits::AllOfKind(const Collection& elements, SettingsValueType type) {
    return std::all_of(elements.begin(), elements.end(), [&](const auto& e) { return IsOfKind(e, type); });
}

std::optional<SettingsUntypedElements> ListTraits::Parse(std::string_view text, SettingsValueType type) {
    const boost::json::value json = ParseSettingsJson(text);
    Collection elements;
    if (json.is_null()) {
        return elements;
    }
    if (!json.is_array()) {
        return std::nullopt;
    }
    for (const auto& item : json.get_array()) {
        auto value = FromJson(item, type);
        if (!value) {
            return std::nullopt;
        }
        elements.push_back(std::move(*value));
    }
    return elements;
}

std::string ListTraits::Serialize(const Collection& elements) {
    boost::json::array array;
    for (const auto& e : elements) {
        array.push_back(ToJson(e));
    }
    return Json::JsonWriter::WriteIndented(array, "\r\n");
}

std::string ListTraits::CachedOfOtherKind(SettingsValueType type) {
    return "Tried to get a list setting as type " + TypeName(type) + ", which is not the type of the list";
}

std::string ListTraits::OnDiskOfOtherKind(SettingsValueType type, std::string_view text) {
    return "Tried to get a list setting as type " + TypeName(type) + ", but the setting on disk " + std::string(text) +
           " cannot be deserialized to " + TypeName(type);
}

std::string ListTraits::LoadFailure(std::string_view name) {
    return "Could not load list " + std::string(name) + " from settings";
}

std::string ListTraits::WriteFailure(std::string_view name, const Collection& elements) {
    std::string text;
    for (const auto& e : elements) {
        if (!text.empty()) {
            text += ", ";
        }
        text += DisplayText(e);
    }
    return "CANNOT SET SETTING LIST FOR setting=" + std::string(name) + " [" + text + "]";
}

} // namespace Lumapak::Core::SettingsEngine::detail
