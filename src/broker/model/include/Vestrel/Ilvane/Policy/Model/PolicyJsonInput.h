#pragma once
// The duplicate-name guard run before any policy or broker text is bound to records: an object
// that names the same member twice (ordinal, case-sensitive, after unescaping) is refused, so no
// reader can pick one of two values by its own rule.

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

class PolicyJsonInput {
public:
    // Scans the first JSON value of `json` without building it; text after that value is left to
    // the reader that reads the document next. Raises PolicyJsonError with ParseExactJson's messages
    // (empty input, a cut-off value, a repeated or unreadable member name, malformed JSON, nesting
    // beyond options.MaxDepth) and ArgumentError naming "value" for a negative depth.
    static void RejectDuplicatePropertyNames(std::string_view json, const ExactJsonReadOptions& options = {});

    // Scans a value read with its repeated names kept (ExactJsonReadOptions::KeepDuplicateNames), in
    // text order: the first repeated name raises the duplicate message with its path, `path` being
    // the value's own ("$" for a document).
    static void RejectDuplicatePropertyNames(const ExactJsonValue& value, std::string_view path = "$");
};

} // namespace Vestrel::Ilvane::Policy::Model
