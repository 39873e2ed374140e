#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"

#include <charconv>
#include <exception>

namespace Vestrel::Ilvane::Policy::Model {

std::string ExactJsonPath::ToString() const {
    if (Parent == nullptr) {
        return Member.empty() ? std::string("$") : std::string(Member);
    }
    std::string text = Parent->ToString();
    if (IsIndex) {
        text += '[';
        text += std::to_string(Index);
        text += ']';
    } else {
        text += '.';
        text += Member;
    }
    return text;
}

void ThrowExactMismatch(const ExactJsonPath& path, std::string_view expected) {
    const std::string where = path.ToString();
    throw PolicyJsonError("The JSON value at " + where + " must be " + std::string(expected) + ".", where);
}

void ThrowUnknownExactMember(const ExactJsonPath& path, std::string_view typeName) {
    const std::string where = path.ToString();
    throw PolicyJsonError("The JSON member at " + where + " is not a member of " + std::string(typeName) + ".", where);
}

void ThrowNullExactMember(const ExactJsonPath& path, std::string_view typeName, std::string_view member) {
    const std::string where = path.ToString();
    throw PolicyJsonError("The JSON value at " + where + " must not be null: " + std::string(typeName) + "." +
                              std::string(member) + " is never null.",
                          where);
}

void ThrowMissingExactMembers(const ExactJsonPath& path, std::string_view typeName,
                              const std::vector<std::string_view>& members) {
    std::string names;
    for (const auto member : members) {
        names += names.empty() ? "" : ", ";
        names += member;
    }
    const std::string where = path.ToString();
    throw PolicyJsonError("The JSON object at " + where + " lacks required members of " + std::string(typeName) + ": " +
                              names + ".",
                          where);
}

std::optional<Timestamp> ParseExactTimestamp(std::string_view text) {
    // A date and time, then "Z" or an offset: never a date alone, never a time the reader would
    // place at this machine's offset.
    const std::size_t time = text.find('T');
    if (time == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(time);
    const bool zulu = !rest.empty() && rest.back() == 'Z';
    const bool offset = rest.size() >= 6 && (rest[rest.size() - 6] == '+' || rest[rest.size() - 6] == '-') &&
                        rest[rest.size() - 3] == ':';
    if (!zulu && !offset) {
        return std::nullopt;
    }
    return Timestamp::ParseIso(text);
}

std::optional<std::uint32_t> ParseExactUInt32(std::string_view number) {
    if (number.empty()) {
        return std::nullopt;
    }
    for (const char c : number) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

PolicyFormatVersion ExactJsonBinding<PolicyFormatVersion>::Read(const ExactJsonValue& json, const ExactJsonPath& path,
                                                                const ExactJsonContext&) {
    if (json.Kind != JsonKind::String) {
        throw PolicyJsonError("PolicyFormatVersion must be a string.", path.ToString());
    }
    try {
        return PolicyFormatVersion::Parse(json.Text);
    } catch (const Lumapak::Core::InvalidDataError& error) {
        std::throw_with_nested(PolicyJsonError(error.what(), path.ToString()));
    }
}

} // namespace Vestrel::Ilvane::Policy::Model
