#pragma once
// An enumeration written as its member's exact name and read only from that exact name: no other
// letter case, no blanks, no numbers, no comma lists. The policy model's enumerations and the
// broker's exact-case ones share it; each names its members in an EnumNames specialisation.

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vestrel::Ilvane::Policy::Model {

// Specialised per enumeration: `TypeName` (the name messages use, without namespace) and `Members`,
// the declared names indexed by value (0 to n-1 without gaps).
template <class T> struct EnumNames;

// The member's declared name, or the number for a value that is no member: for messages and log
// lines, which must show whatever a peer sent.
template <class T> std::string NameOrNumber(T value) {
    const auto number = static_cast<std::underlying_type_t<T>>(value);
    if (number < 0 || static_cast<std::size_t>(number) >= EnumNames<T>::Members.size()) {
        return std::to_string(number);
    }
    return std::string(EnumNames<T>::Members[static_cast<std::size_t>(number)]);
}

template <class T> class ExactCaseStringEnumConverter {
public:
    // The member whose declared name the JSON string equals ordinally. Raises PolicyJsonError with
    // `path`: "Expected a string value for {type}." for any other token (null included),
    // "'{text}' is not a canonical {type} value." for any other text.
    static T Read(const ExactJsonValue& value, std::string_view path = "$") {
        if (value.Kind != JsonKind::String) {
            throw PolicyJsonError("Expected a string value for " + std::string(Names::TypeName) + ".",
                                  std::string(path));
        }
        for (std::size_t i = 0; i < Names::Members.size(); ++i) {
            if (Names::Members[i] == value.Text) {
                return static_cast<T>(i);
            }
        }
        throw PolicyJsonError("'" + value.Text + "' is not a canonical " + std::string(Names::TypeName) + " value.",
                              std::string(path));
    }

    // The member's name as a JSON string. Raises PolicyJsonError "'{value}' is not a defined {type}
    // value." for a value that is no declared member.
    static ExactJsonValue Write(T value) { return ExactJsonValue::String(std::string(NameOf(value))); }

    static std::string_view NameOf(T value) {
        const auto number = static_cast<std::underlying_type_t<T>>(value);
        if (number < 0 || static_cast<std::size_t>(number) >= Names::Members.size()) {
            throw PolicyJsonError("'" + std::to_string(number) + "' is not a defined " + std::string(Names::TypeName) +
                                  " value.");
        }
        return Names::Members[static_cast<std::size_t>(number)];
    }

private:
    using Names = EnumNames<T>;
};

} // namespace Vestrel::Ilvane::Policy::Model
