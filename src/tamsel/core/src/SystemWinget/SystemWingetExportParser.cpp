// Reading what "winget source export" prints: one JSON document of sources, or one source object
// per line.

#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace Strings = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;

namespace {

// The member `name` of an object (matched exactly); none for a missing member or a non-object.
const PlainValue* Member(const PlainValue& element, std::string_view name) {
    const auto* mapping = std::get_if<PlainMapping>(&element.Value);
    if (mapping == nullptr) {
        return nullptr;
    }
    // With duplicate keys the first entry wins. The pointer returned refers into the element, so
    // it is valid only as long as the element is.
    const auto found =
        std::find_if(mapping->begin(), mapping->end(), [&](const PlainEntry& entry) { return entry.Key == name; });
    return found == mapping->end() ? nullptr : &found->Value;
}

// A JSON document's tree; none when the text is not JSON.
std::optional<PlainValue> ReadJson(std::string_view text) {
    // Only InvalidDataError is read as "not JSON"; other exceptions pass through to the caller.
    try {
        return PlainValue::FromJson(text);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return std::nullopt;
    }
}

// A number written as a JSON integer that fits 32 bits ("5", "-3"; not "5.0" or "5e0").
std::optional<std::int32_t> IntegerToken(const PlainValue& value) {
    const auto* token = std::get_if<JsonNumberToken>(&value.Value);
    if (token == nullptr) {
        return std::nullopt;
    }
    // The sign is set aside for the digit test alone. For "-3" the test sees "3", and ParseInt32
    // then gets the whole token. A lone "-" leaves no digits and gives none.
    const std::string_view digits = std::string_view(token->Text).substr(token->Text.starts_with('-') ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), Strings::IsAsciiDigit)) {
        return std::nullopt;
    }
    return Strings::ParseInt32(token->Text);
}

// An element that is not a valid source raises an error and ends the whole list, so no partial
// result is returned.
std::vector<SourceRecord> ParseElements(const PlainSequence& elements) {
    std::vector<SourceRecord> sources;
    sources.reserve(elements.size());
    for (const auto& element : elements) {
        sources.push_back(SystemWingetSourceStore::ParseSourceElement(element));
    }
    return sources;
}

} // namespace

// The whole text is tried as one JSON document first. Two objects on two lines are not one
// document, so that attempt gives none and the lines are read one at a time. Blank text is an
// empty list, not an error.
std::vector<SourceRecord> SystemWingetSourceStore::ParseExport(const Text& text) {
    if (IsNullOrWhiteSpace(text)) {
        return {};
    }
    if (auto whole = TryParseJsonSources(Strings::Trim(*text))) {
        return std::move(*whole);
    }
    std::vector<SourceRecord> sources;
    for (const auto& rawLine : Strings::Split(Strings::ReplaceAll(*text, "\r\n", "\n"), '\n')) {
        const std::string_view line = Strings::Trim(rawLine);
        if (line.empty()) {
            continue;
        }
        auto source = TryParseJsonSource(line);
        if (!source) {
            // One unreadable line fails the export as a whole, rather than silently leaving out a
            // source.
            throw InvalidOperationError("WinGet source export returned a non-source line: " + std::string(line));
        }
        sources.push_back(std::move(*source));
    }
    return sources;
}

// Accepts an array of sources, an object with a "Sources" array, or a single source object. None
// means that the text has another shape and lets ParseExport go on to the lines. An element with a
// missing field raises an error instead. An empty array is a valid answer with no sources.
std::optional<std::vector<SourceRecord>> SystemWingetSourceStore::TryParseJsonSources(std::string_view text) {
    const auto root = ReadJson(text);
    if (!root) {
        return std::nullopt;
    }
    if (const auto* elements = std::get_if<PlainSequence>(&root->Value)) {
        return ParseElements(*elements);
    }
    if (!std::holds_alternative<PlainMapping>(root->Value)) {
        return std::nullopt;
    }
    // A "Sources" member that is not an array is passed over, and the object may still count as a
    // single source through its "Name".
    if (const auto* list = Member(*root, "Sources")) {
        if (const auto* elements = std::get_if<PlainSequence>(&list->Value)) {
            return ParseElements(*elements);
        }
    }
    if (Member(*root, "Name") != nullptr) {
        return std::vector<SourceRecord>{ParseSourceElement(*root)};
    }
    return std::nullopt;
}

// A "Name" member is what marks an object as a source. Once it is there, a missing "Type" or "Arg"
// raises an error in ParseSourceElement instead of giving none.
std::optional<SourceRecord> SystemWingetSourceStore::TryParseJsonSource(std::string_view line) {
    const auto root = ReadJson(line);
    if (!root || !std::holds_alternative<PlainMapping>(root->Value) || Member(*root, "Name") == nullptr) {
        return std::nullopt;
    }
    return ParseSourceElement(*root);
}

// Name, type and argument are required; the rest has fallbacks. The identifier comes from
// "Identifier", then "Data", then the name, so a parsed source is never without one, and
// MergeSourceCacheMetadata can look it up. An empty "Identifier" string counts as present and
// stops the search.
SourceRecord SystemWingetSourceStore::ParseSourceElement(const PlainValue& element) {
    SourceRecord source;
    source.Name = GetRequiredString(element, "Name");
    source.Kind = ParseSourceKind(GetRequiredString(element, "Type"));
    source.Arg = GetRequiredString(element, "Arg");
    source.Identifier = GetOptionalString(element, "Identifier");
    if (!source.Identifier) {
        source.Identifier = GetOptionalString(element, "Data");
    }
    if (!source.Identifier) {
        source.Identifier = source.Name;
    }
    source.TrustLevel = ParseTrustLevel(element);
    source.Explicit = GetOptionalBool(element, "Explicit");
    // A missing or unreadable priority counts as 0.
    source.Priority = GetOptionalInt(element, "Priority").value_or(0);
    return source;
}

// A member that is missing, null, a boolean, an array or an object raises the same error, because
// GetOptionalString gives none for each of them.
std::string SystemWingetSourceStore::GetRequiredString(const PlainValue& element, std::string_view name) {
    auto value = GetOptionalString(element, name);
    if (!value) {
        throw InvalidOperationError("WinGet source export did not include '" + std::string(name) + "'.");
    }
    return std::move(*value);
}

// A number is returned as it was written, so 5.0 stays "5.0" and is not rounded or reformatted.
Text SystemWingetSourceStore::GetOptionalString(const PlainValue& element, std::string_view name) {
    const auto* value = Member(element, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&value->Value)) {
        return *text;
    }
    if (const auto* token = std::get_if<JsonNumberToken>(&value->Value)) {
        return token->Text;
    }
    return std::nullopt;
}

// Takes a JSON boolean or the word "true" in a string, ignoring case and surrounding blanks.
// Everything else is false, including the number 1.
bool SystemWingetSourceStore::GetOptionalBool(const PlainValue& element, std::string_view name) {
    const auto* value = Member(element, name);
    if (value == nullptr) {
        return false;
    }
    if (const auto* flag = std::get_if<bool>(&value->Value)) {
        return *flag;
    }
    if (const auto* text = std::get_if<std::string>(&value->Value)) {
        // "false" and anything unreadable give false alike.
        return Strings::EqualsIgnoreCase(Strings::Trim(*text), "true");
    }
    return false;
}

// Reads both "7" and 7. A number written as 7.0 gives none, which ParseSourceElement turns into
// priority 0.
std::optional<std::int32_t> SystemWingetSourceStore::GetOptionalInt(const PlainValue& element, std::string_view name) {
    const auto* value = Member(element, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&value->Value)) {
        return Strings::ParseInt32(*text);
    }
    return IntegerToken(*value);
}

// Case is ignored, but an unlisted type raises an error, and through ParseElements or ParseExport
// that fails the whole export. A new kind of source has to be added here before an export
// containing it can be read.
SourceKind SystemWingetSourceStore::ParseSourceKind(std::string_view type) {
    if (Strings::EqualsIgnoreCase(type, "Microsoft.PreIndexed.Package")) {
        return SourceKind::PreIndexed;
    }
    if (Strings::EqualsIgnoreCase(type, "Microsoft.Rest")) {
        return SourceKind::Rest;
    }
    throw InvalidOperationError("Unsupported WinGet source type '" + std::string(type) + "'.");
}

// Reduces several spellings to "Trusted" or "None". A list needs one "Trusted" entry, a string
// must be that word, and an integer must be above zero: 1 is trusted, 0 and -1 are not. A missing
// member or another type gives "None".
std::string SystemWingetSourceStore::ParseTrustLevel(const PlainValue& element) {
    const auto* value = Member(element, "TrustLevel");
    bool trusted = false;
    if (value == nullptr) {
        trusted = false;
    } else if (const auto* items = std::get_if<PlainSequence>(&value->Value)) {
        trusted = std::any_of(items->begin(), items->end(), IsTrustedValue);
    } else if (std::holds_alternative<std::string>(value->Value)) {
        trusted = IsTrustedValue(*value);
    } else if (const auto number = IntegerToken(*value)) {
        trusted = *number > 0;
    }
    return trusted ? "Trusted" : "None";
}

// An entry that is not a string, such as a number inside a list, does not count. Blanks are not
// trimmed here, unlike in GetOptionalBool.
bool SystemWingetSourceStore::IsTrustedValue(const PlainValue& value) {
    const auto* text = std::get_if<std::string>(&value.Value);
    return text != nullptr && Strings::EqualsIgnoreCase(*text, "Trusted");
}

} // namespace Vestrel::Tamsel::Core
