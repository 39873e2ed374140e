#pragma once
// The JSON form of the command pipe and of the console program's "--json" output: the request (the
// argument vector), the reply and the output alone.
//
// Writing: the members in declared order under their camelCase names ("exitCode",
// "installedVersion"), every member written, nulls included; indented by two spaces with CR LF,
// no line end after the document; texts escaped as JsonWriter.h says (non-ASCII, controls, the
// quotation mark and the HTML-sensitive characters as \uXXXX); GUIDs hyphenated, times in ISO 8601
// with their offset and the fraction only when there is one.
//
// Reading: UTF-8 JSON without comments or trailing commas, nested at most 64 deep; names matched
// case-sensitively, members the record does not have skipped, a missing member left at its
// default (a missing or null text or list reads as empty). A document that does not fit raises
// CliJsonError.

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/CliReply.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace VKZ::UpdateManager::Core {

// A text that is no JSON document of the expected shape. Derived from InvalidDataError, so that it
// is caught as such; the command model counts it among the other failures (exit code 4), apart
// from exactly an InvalidDataError. The reader's own failure is nested in it.
class CliJsonError : public Lumapak::Core::InvalidDataError {
public:
    using InvalidDataError::InvalidDataError;
    const char* TypeName() const noexcept override { return "CliJsonError"; }
};

class CliJsonContext {
public:
    // The pipe request: the arguments (without the program name) as an array of texts.
    static std::string WriteStringArray(std::span<const std::string> arguments);
    // Reads a request. None when the document is the JSON null; an element that is null reads as
    // none, for the server to refuse. Raises CliJsonError for anything but an array of texts and
    // nulls.
    static std::optional<std::vector<std::optional<std::string>>> ReadStringArray(std::string_view json);

    // The reply the pipe server sends back.
    static std::string WriteReply(const CliReply& reply);
    // None when the document is the JSON null. A reply without its output, or with null for it,
    // raises CliJsonError.
    static std::optional<CliReply> ReadReply(std::string_view json);

    // The console program's "--json" document.
    static std::string WriteOutput(const CliOutput& output);
    // None when the document is the JSON null.
    static std::optional<CliOutput> ReadOutput(std::string_view json);
};

} // namespace VKZ::UpdateManager::Core
