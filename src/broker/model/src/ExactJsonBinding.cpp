/*
 * Turns JSON text into policy values and words the refusals when that fails. A position in the
 * document is a chain of ExactJsonPath nodes linked through Parent; the functions here spell it
 * out only when they throw, and the resulting text goes into both the message and the path of the
 * PolicyJsonError. ParseExactTimestamp and ReadGeneralEnumValue answer text of the wrong form with
 * an empty optional and leave the refusal to their caller, while the format version reader and
 * ValidateFixedText throw by themselves.
 */
#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"

#include <charconv>
#include <exception>

namespace Vestrel::Ilvane::Policy::Model {

// Recurses to the root and appends one step per node on the way back, so a root with no member,
// then Rules, index 2 and Match give "$.Rules[2].Match". Nodes hold only a pointer to their
// parent, so the whole chain must still be alive when this runs.
std::string ExactJsonPath::ToString() const {
    if (Parent == nullptr) {
        // A root that carries a member uses it as the prefix in place of "$", which lets a caller
        // report positions below a path of its own.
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
    // Spelled once and used twice: inside the sentence for people and as the separate path
    // argument of the error.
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

// Lists all the given members in one error, so a caller that collects them first can report them
// together instead of one per attempt.
void ThrowMissingExactMembers(const ExactJsonPath& path, std::string_view typeName,
                              const std::vector<std::string_view>& members) {
    std::string names;
    for (const auto member : members) {
        // The test runs before the name is added, so the first name gets no separator: A and B
        // become "A, B".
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
    // The search for an offset starts at the 'T', so the hyphens of the date cannot be taken for
    // the sign of an offset.
    const std::string_view rest = text.substr(time);
    const bool zulu = !rest.empty() && rest.back() == 'Z';
    // An offset is the last six characters, as in "+02:00": the sign stands six from the end and
    // the colon three from the end. The size test comes first because the subtraction would wrap
    // around on shorter text.
    const bool offset = rest.size() >= 6 && (rest[rest.size() - 6] == '+' || rest[rest.size() - 6] == '-') &&
                        rest[rest.size() - 3] == ':';
    if (!zulu && !offset) {
        return std::nullopt;
    }
    // Only the ending has been checked so far; whether the digits form a real date and time is
    // left to ParseIso.
    return Timestamp::ParseIso(text);
}

PolicyFormatVersion ExactJsonBinding<PolicyFormatVersion>::Read(ExactJsonValue& json, const ExactJsonPath& path,
                                                                const ExactJsonContext&) {
    if (json.Kind != JsonKind::String) {
        throw PolicyJsonError("PolicyFormatVersion must be a string.", path.ToString());
    }
    // Parse knows nothing of the document, so its error is wrapped in a PolicyJsonError that adds
    // the path and keeps the original nested inside. throw_with_nested has to run within the
    // handler, since it captures the exception being handled.
    try {
        return PolicyFormatVersion::Parse(json.Text);
    } catch (const Lumapak::Core::InvalidDataError& error) {
        std::throw_with_nested(PolicyJsonError(error.what(), path.ToString()));
    }
}

} // namespace Vestrel::Ilvane::Policy::Model

namespace Vestrel::Ilvane::Policy::Model {

void ValidateFixedText(std::optional<std::string_view> value, std::string_view expected, std::string_view member,
                       std::string_view path) {
    // An absent value fails just like a different one and is shown as <null> in the message. The
    // comparison is exact, including case.
    if (value && *value == expected) {
        return;
    }
    throw PolicyJsonError(std::string(member) + " must be '" + std::string(expected) + "', but was '" +
                              (value ? std::string(*value) : std::string("<null>")) + "'.",
                          std::string(path));
}

namespace {

// The set is spelled out instead of calling std::isspace, so the result does not depend on the
// process locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the same characters, so the result lives no longer than the text passed in.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A 32-bit integer written as an optional sign and decimal digits.
std::optional<std::int64_t> ParseInt32(std::string_view text) {
    // std::from_chars takes a leading '-' but not a '+', so the plus is removed by hand. Without
    // the test that follows, "+-5" would then be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All characters must be used up: "1.0" stops at the dot and "12a" at the letter, and both
    // give no value. Numbers outside 32 bits come back as an error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Folds only A to Z, byte by byte, so non-ASCII letters match only when their bytes are identical.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts a JSON number, a string holding a number, or a comma-separated list of names whose
// indexes are combined with OR. The position in names is the value, so the array has to follow the
// numeric order of the enum. With names A, B, C the text " b , C" gives 1 | 2 = 3. A number is
// returned without being compared with count.
std::optional<std::int64_t> ReadGeneralEnumValue(const ExactJsonValue& json, const std::string_view* names,
                                                 std::size_t count) {
    if (json.Kind == JsonKind::Number) {
        return ParseInt32(json.Text);
    }
    if (json.Kind != JsonKind::String) {
        return std::nullopt;
    }
    const std::string_view whole = Trimmed(json.Text);
    if (const auto number = ParseInt32(whole)) {
        return number;
    }
    std::int64_t value = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = whole.find(',', start);
        // An empty part, as in "A,,B" or after a trailing comma, is looked up like any other, so
        // it makes the whole text unusable unless names holds an empty entry.
        const std::string_view part =
            Trimmed(whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool found = false;
        for (std::size_t i = 0; i < count && !found; ++i) {
            if (EqualsIgnoringAsciiCase(names[i], part)) {
                value |= static_cast<std::int64_t>(i);
                found = true;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return value;
        }
        start = comma + 1;
    }
}

} // namespace Vestrel::Ilvane::Policy::Model
