/*
 * Reads a JSON answer in two manners, strict and lenient. FindMember and OptionalText report what
 * they can't find as null or absent, while RequireObject and TextOrEmpty raise InvalidDataError
 * with the kind that was found instead.
 */
#include "src/RestSource/RestJson.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/Binding.h"

namespace Vestrel::Tamsel::Core::Detail {

namespace {

// The words are fitted to the sentence "The JSON value X is ..., not an object.", hence the
// articles.
std::string_view KindName(const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
    }
    return "a value";
}

} // namespace

boost::json::value ParseRestJson(std::string_view text) { return Lumapak::Core::Json::ParseJson(text); }

// Since a node that is no object simply has no members, callers may look into array items without
// checking their kind first.
const boost::json::value* FindMember(const boost::json::value& node, std::string_view name) {
    const auto* object = node.if_object();
    return object != nullptr ? object->if_contains(name) : nullptr;
}

const boost::json::object& RequireObject(const boost::json::value& value, std::string_view what) {
    if (const auto* object = value.if_object()) {
        return *object;
    }
    throw Lumapak::Core::InvalidDataError("The JSON value " + std::string(what) + " is " +
                                          std::string(KindName(value)) + ", not an object.");
}

std::string TextOrEmpty(const boost::json::value& value, std::string_view what) {
    if (const auto* text = value.if_string()) {
        return std::string(*text);
    }
    if (value.is_null()) {
        return {};
    }
    throw Lumapak::Core::InvalidDataError("The JSON value " + std::string(what) + " is " +
                                          std::string(KindName(value)) + ", not a string.");
}

// Unlike TextOrEmpty, a wrong kind is no error: 5 and null both give an absent text, while ""
// gives a present, empty one.
Text OptionalText(const boost::json::value& node, std::string_view name) {
    const auto* member = FindMember(node, name);
    if (member != nullptr && member->is_string()) {
        return std::string(member->get_string());
    }
    return std::nullopt;
}

} // namespace Vestrel::Tamsel::Core::Detail
