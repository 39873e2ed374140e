/*
 * Reading and writing JSON tokens both pass through Validate, which returns an unchanged copy or
 * throws PolicyJsonError, so the two directions accept the same strings.
 */
#include "Vestrel/Ilvane/Policy/Api/OpaqueStringJsonConverter.h"

#include "Lumapak/Core/Text/Strings.h"

#include <fmt/format.h>

namespace Vestrel::Ilvane::Policy::Api {

namespace {

bool IsTokenCharacter(char c) {
    return OpaqueStringJsonConverter::IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_' ||
           c == '~';
}

} // namespace

std::string OpaqueStringJsonConverter::Read(const Model::ExactJsonValue& value, std::string_view path) const {
    if (value.Kind != Model::JsonKind::String) {
        throw Model::PolicyJsonError(fmt::format("{} must be a string.", name_), std::string(path));
    }
    return Validate(value.Text, path);
}

Model::ExactJsonValue OpaqueStringJsonConverter::Write(std::string_view token) const {
    return Model::ExactJsonValue::String(Validate(token));
}

std::string OpaqueStringJsonConverter::Validate(std::string_view token, std::string_view path) const {
    // The length counts UTF-16 units, not bytes, so a two-byte "é" counts as 1 here and is left
    // for the character check to refuse. The empty test must stay ahead of front(), which is
    // undefined on an empty view.
    if (token.empty() || Lumapak::Core::Text::Utf16Length(token) > static_cast<std::size_t>(maxLength_)) {
        throw Model::PolicyJsonError(fmt::format("{} must contain between 1 and {} characters.", name_, maxLength_),
                                     std::string(path));
    }
    // The first character has a narrower set than the rest: "a-1" passes, while "-a1" fails
    // although '-' is allowed later.
    bool safe = IsAsciiAlphanumeric(token.front());
    for (const char c : token) {
        safe = safe && IsTokenCharacter(c);
    }
    if (!safe) {
        throw Model::PolicyJsonError(fmt::format("{} must use safe printable ASCII characters and start with an ASCII "
                                                 "alphanumeric character.",
                                                 name_),
                                     std::string(path));
    }
    return std::string(token);
}

} // namespace Vestrel::Ilvane::Policy::Api
