/*
 * Puts a strict structural check around the JSON binding of a grant response, in both directions.
 * Reading turns the tree back into text, validates that text and only then binds it to the record;
 * writing serializes the record and validates the result before returning it. ValidateResponse
 * walks the parsed tree from the root down, using Members for the shape of each object and small
 * helpers for single values. The first broken rule throws PolicyJsonError with the path of the
 * value concerned.
 */
#include "Vestrel/Ilvane/Policy/Api/GrantExecutionResponse.h"

#include "Vestrel/Ilvane/Policy/Api/IdentifierPatterns.h"
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include "Lumapak/Core/Text/Guid.h"

#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <map>

namespace Vestrel::Ilvane::Policy::Api {

namespace {

using Model::ExactJsonValue;
using Model::JsonKind;
using Model::PolicyJsonError;
using Names = std::initializer_list<std::string_view>;

// These names are compared exactly, including case. A new operation state has to be added here as
// well, or both reading and writing refuse a response that carries it.
constexpr std::array<std::string_view, 6> kOperationStates{"Starting",  "Running", "Canceling",
                                                           "Completed", "Failed",  "Canceled"};
constexpr std::array<std::string_view, 2> kTransports{"HttpNamedPipe", "HttpLoopbackSimulator"};
constexpr std::array<std::string_view, 3> kOperations{"Install", "Update", "Uninstall"};

// The path goes in twice, as the start of the message and as a separate argument of the error. The
// text therefore begins with a space, as in "$.Server must be a JSON object."
[[noreturn]] void Refuse(const std::string& path, std::string_view text) {
    throw PolicyJsonError(path + std::string(text), path);
}

std::string Join(const std::string& path, std::string_view name) { return path + "." + std::string(name); }

// The object's members by name (the last of a repeated name), after the unknown-member and the
// required-member rules.
std::map<std::string_view, const ExactJsonValue*> Members(const ExactJsonValue& element, const std::string& path,
                                                          Names required, Names allowed) {
    if (element.Kind != JsonKind::Object) {
        Refuse(path, " must be a JSON object.");
    }
    // The keys are views and the values pointers into `element`, so the map must not outlive the
    // tree it was built from.
    std::map<std::string_view, const ExactJsonValue*> members;
    for (const auto& member : element.Members) {
        const auto known = [&](Names names) {
            return std::find(names.begin(), names.end(), member.Name) != names.end();
        };
        // Names in either list are accepted here; only those in `required` are also tested for
        // presence below.
        if (!known(required) && !known(allowed)) {
            Refuse(path, " contains the unknown member '" + member.Name + "'.");
        }
        members[member.Name] = &member.Value;
    }
    for (const auto name : required) {
        const auto found = members.find(name);
        // A null counts as missing for a required member, whereas an allowed member may be null or
        // left out.
        if (found == members.end() || found->second->IsNull()) {
            Refuse(Join(path, name), " is required and must not be null.");
        }
    }
    return members;
}

// The member's value when present and not null.
const ExactJsonValue* Optional(const std::map<std::string_view, const ExactJsonValue*>& members,
                               std::string_view name) {
    // Absent and null give the same nullptr, so callers skip their checks in both cases.
    const auto found = members.find(name);
    return found == members.end() || found->second->IsNull() ? nullptr : found->second;
}

// The reference points into the tree and is valid only as long as `element` is.
const std::string& Text(const ExactJsonValue& element, const std::string& path) {
    if (element.Kind != JsonKind::String) {
        Refuse(path, " must be a string.");
    }
    return element.Text;
}

// The match is case-sensitive: "install" is refused where "Install" is allowed.
template <class Allowed> void Exact(const ExactJsonValue& element, const std::string& path, const Allowed& allowed) {
    const std::string& text = Text(element, path);
    if (std::find(std::begin(allowed), std::end(allowed), text) == std::end(allowed)) {
        Refuse(path, " is not an allowed value.");
    }
}

void Length(const ExactJsonValue& element, const std::string& path, std::size_t minimum, std::size_t maximum) {
    std::size_t count = 0;
    for (const char c : Text(element, path)) {
        // Counts code points, not bytes, by skipping UTF-8 continuation bytes, which have the bit
        // form 10xxxxxx. An "é" takes two bytes and counts as one; both bounds are inclusive.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    if (count < minimum || count > maximum) {
        Refuse(path, " must be " + std::to_string(minimum) + " to " + std::to_string(maximum) + " characters.");
    }
}

void Timestamp(const ExactJsonValue& element, const std::string& path) {
    const std::string& text = Text(element, path);
    // The text must pass both tests, the pattern and the actual parse, so matching the pattern
    // alone is not enough.
    if (!IsUtcTimestamp(text) || !Model::ParseExactTimestamp(text)) {
        Refuse(path, " must be an RFC 3339 UTC timestamp.");
    }
}

void RequestId(const ExactJsonValue& element) {
    const std::string& text = Text(element, "$.RequestId");
    const auto guid = text.size() == 36 ? Lumapak::Core::Text::Guid::Parse(text) : std::nullopt;
    // The parsed value must print back as the very same text, so a spelling that parses but
    // differs from what ToString writes is refused.
    if (!guid || guid->ToString() != text) {
        Refuse("$.RequestId", " must be a lowercase hyphenated UUID.");
    }
}

void Pattern(const ExactJsonValue& element, const std::string& path, bool (*matches)(std::string_view)) {
    if (!matches(Text(element, path))) {
        Refuse(path, " is not in the allowed format.");
    }
}

// Members runs before any lookup in an object, and its required list guarantees that the `at`
// calls find a value that is not null. A member moved to the allowed list must be fetched through
// Optional instead.
void ValidateResponse(const ExactJsonValue& root) {
    const auto response = Members(root, "$",
                                  {"ResponseKind", "ResponseVersion", "Server", "RequestId", "ReceivedAt",
                                   "CompletedAt", "Request", "Authorization", "Operation"},
                                  {});
    Exact(*response.at("ResponseKind"), "$.ResponseKind", std::array<std::string_view, 1>{"GrantExecutionResponse"});
    Exact(*response.at("ResponseVersion"), "$.ResponseVersion", std::array<std::string_view, 1>{MessageVersion});
    const auto server = Members(*response.at("Server"), "$.Server", {"ServerVersion", "Transport"}, {});
    Length(*server.at("ServerVersion"), "$.Server.ServerVersion", 1, 128);
    Exact(*server.at("Transport"), "$.Server.Transport", kTransports);
    RequestId(*response.at("RequestId"));
    Timestamp(*response.at("ReceivedAt"), "$.ReceivedAt");
    Timestamp(*response.at("CompletedAt"), "$.CompletedAt");
    // Request itself must be present, but all four of its members are optional, so an empty object
    // passes.
    const auto request =
        Members(*response.at("Request"), "$.Request", {}, {"Manager", "Source", "PackageId", "Operation"});
    if (const auto* manager = Optional(request, "Manager")) {
        // The allowed names come from the enum's own table, so a manager added there is accepted
        // here without a change, unlike an operation, which is listed by hand above.
        Exact(*manager, "$.Request.Manager", Model::EnumNames<ManagerName>::Members);
    }
    if (const auto* source = Optional(request, "Source")) {
        // Called only for its type check; the text may have any content, even none.
        Text(*source, "$.Request.Source");
    }
    if (const auto* packageId = Optional(request, "PackageId")) {
        Pattern(*packageId, "$.Request.PackageId", IsPackageId);
    }
    if (const auto* operation = Optional(request, "Operation")) {
        Exact(*operation, "$.Request.Operation", kOperations);
    }
    const auto authorization = Members(*response.at("Authorization"), "$.Authorization", {"Kind"}, {});
    Exact(*authorization.at("Kind"), "$.Authorization.Kind", std::array<std::string_view, 1>{"RemoteGrant"});
    const auto operation =
        Members(*response.at("Operation"), "$.Operation", {"OperationId", "Status", "SubmittedAt"}, {"EventChannel"});
    Pattern(*operation.at("OperationId"), "$.Operation.OperationId", IsResourceId);
    Exact(*operation.at("Status"), "$.Operation.Status", kOperationStates);
    Timestamp(*operation.at("SubmittedAt"), "$.Operation.SubmittedAt");
    // The channel may be absent or null, but once given it needs both Kind and Path and may hold
    // nothing else.
    if (const auto* channel = Optional(operation, "EventChannel")) {
        const auto members = Members(*channel, "$.Operation.EventChannel", {"Kind", "Path"}, {});
        Exact(*members.at("Kind"), "$.Operation.EventChannel.Kind", std::array<std::string_view, 1>{"LocalPipe"});
        Length(*members.at("Path"), "$.Operation.EventChannel.Path", 1, 1024);
    }
}

} // namespace

void GrantResponseValidator::Validate(std::string_view text) {
    // The parsed tree is a temporary that lives until this statement ends, which covers the maps
    // of pointers that ValidateResponse builds into it.
    ValidateResponse(GrantExecutionResponseConverter::ParseText(text));
}

ExactJsonValue GrantExecutionResponseConverter::ParseText(std::string_view text) {
    try {
        return Model::ParseExactJson(text);
    } catch (const Model::PolicyJsonStringError&) {
        // Only the string error is translated, with the original kept as the nested cause; other
        // parse errors pass through unchanged.
        std::throw_with_nested(PolicyJsonError("The grant response contains an invalid string value."));
    }
}

GrantExecutionResponse GrantExecutionResponseConverter::Read(const ExactJsonValue& value) {
    if (value.IsNull()) {
        throw PolicyJsonError("A grant response must be a JSON object, not null.");
    }
    // The validator reads the text again, and so refuses repeated names a tree built in code holds.
    const std::string text = Model::WriteExactJson(value);
    // Validation comes before binding, so a failure is reported by the rules above, and the binder
    // sees only text that met them.
    GrantResponseValidator::Validate(text);
    return Model::ReadExact<GrantExecutionResponse>(text, BrokerStrictSerializerContext);
}

// Goes through the overload for trees, so text and trees are held to the same rules.
GrantExecutionResponse GrantExecutionResponseConverter::Read(std::string_view text) { return Read(ParseText(text)); }

std::string GrantExecutionResponseConverter::Write(const GrantExecutionResponse& value) {
    std::string text = Model::WriteExact(value, BrokerSerializerContext);
    // The broker's own output must meet the same rules as input: a record with an empty
    // ServerVersion throws here, since at least one character is required, and no text is
    // returned.
    GrantResponseValidator::Validate(text);
    return text;
}

} // namespace Vestrel::Ilvane::Policy::Api
