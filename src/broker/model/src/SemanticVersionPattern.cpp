/*
 * Tests text against a pattern that is built once, on the first call that needs it, and then
 * reused.
 */
#include "Vestrel/Ilvane/Policy/Model/SemanticVersionPattern.h"

#include "Lumapak/Core/Text/Regex.h"

namespace Vestrel::Ilvane::Policy::Model {

bool IsSemanticVersion(std::string_view text) {
    // The shortest form, such as "0.0.0", has five characters.
    if (text.size() < 5) {
        return false;
    }
    static const Lumapak::Core::Text::Regex pattern(SemanticVersionPattern);
    return pattern.IsMatch(text);
}

} // namespace Vestrel::Ilvane::Policy::Model
