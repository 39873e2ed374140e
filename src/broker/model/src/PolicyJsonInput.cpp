/*
 * Passes the text and options to ScanExactJson and returns nothing, so a refusal can reach the
 * caller only as an exception.
 */
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

namespace Vestrel::Ilvane::Policy::Model {

void PolicyJsonInput::RejectDuplicatePropertyNames(std::string_view json, const ExactJsonReadOptions& options) {
    ScanExactJson(json, options);
}

} // namespace Vestrel::Ilvane::Policy::Model
