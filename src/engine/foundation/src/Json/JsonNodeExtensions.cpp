#include "Lumapak/Core/Json/JsonNodeExtensions.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/json.hpp>

#include <optional>
#include <string_view>

namespace Lumapak::Core::Json {

namespace {

const char* KindName(const boost::json::value& node) {
    switch (node.kind()) {
    case boost::json::kind::null: return "Null";
    case boost::json::kind::bool_: return "Boolean";
    // The library's three number kinds share one name, as JSON itself knows only one number type.
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "Number";
    case boost::json::kind::string: return "String";
    case boost::json::kind::array: return "Array";
    case boost::json::kind::object: return "Object";
    }
    return "Unknown";
}

[[noreturn]] void CannotConvert(const boost::json::value& node, const char* target) {
    throw InvalidOperationError(std::string("An element of type '") + KindName(node) + "' cannot be converted to " +
                                target + ".");
}

// The platform's lenient boolean parsing: the two words in any letter case, blanks around them allowed.
std::optional<bool> ParseBoolean(std::string_view text) {
    const auto trimmed = Text::Trim(text);
    if (Text::EqualsIgnoreCase(trimmed, "true")) {
        return true;
    }
    if (Text::EqualsIgnoreCase(trimmed, "false")) {
        return false;
    }
    return std::nullopt;
}

} // namespace

// A lone boolean, number or string becomes an array of one, an array is copied, and an empty
// object counts as an empty array. Null and an object with members both leave the switch and
// throw.
boost::json::array JsonNodeExtensions::AsArray2(const boost::json::value& node) {
    switch (node.kind()) {
    case boost::json::kind::bool_:
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
    case boost::json::kind::string: return boost::json::array{node};
    case boost::json::kind::array: return node.get_array();
    case boost::json::kind::object:
        if (node.get_object().empty()) {
            return {};
        }
        break;
    case boost::json::kind::null: break;
    }
    throw InvalidOperationError("The node must be of type 'JsonArray'.");
}

template <> bool JsonNodeExtensions::GetVal<bool>(const boost::json::value& node) {
    // Strings such as " TRUE " are accepted, but "1" is not. Numbers and null fall through to
    // CannotConvert.
    if (const auto* text = node.if_string()) {
        if (const auto value = ParseBoolean(*text)) {
            return *value;
        }
        throw InvalidDataError("String '" + std::string(*text) + "' was not recognized as a valid Boolean.");
    }
    if (const auto* value = node.if_bool()) {
        return *value;
    }
    CannotConvert(node, "a boolean");
}

template <> std::string JsonNodeExtensions::GetVal<std::string>(const boost::json::value& node) {
    // Any object, even one with members, reads as an empty text, while numbers and booleans are
    // refused rather than turned into text.
    if (node.is_object()) {
        return {};
    }
    if (const auto* text = node.if_string()) {
        return std::string(*text);
    }
    CannotConvert(node, "a text");
}

} // namespace Lumapak::Core::Json
