#pragma once
// The duplicate-name guard run before any policy or broker text is bound to records: an object
// that names the same member twice (ordinal, case-sensitive, after unescaping) is refused, so no
// reader can pick one of two values by its own rule. The refusal itself lives in the exact reader
// (ExactJson.h), which refuses such a text whenever it reads one; this is its scan without a tree.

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
};

} // namespace Vestrel::Ilvane::Policy::Model
