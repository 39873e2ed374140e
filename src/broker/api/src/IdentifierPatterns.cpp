/*
 * Tests text against one pattern constant per function, building each regex on that function's
 * first call, once even if threads race, and reusing it for later calls.
 */
#include "Vestrel/Ilvane/Policy/Api/IdentifierPatterns.h"

#include "Lumapak/Core/Text/Regex.h"

namespace Vestrel::Ilvane::Policy::Api {

bool IsResourceId(std::string_view text) {
    static const Lumapak::Core::Text::Regex pattern(ResourceIdPattern);
    return pattern.IsMatch(text);
}

bool IsPackageId(std::string_view text) {
    static const Lumapak::Core::Text::Regex pattern(PackageIdPattern);
    return pattern.IsMatch(text);
}

bool IsUtcTimestamp(std::string_view text) {
    static const Lumapak::Core::Text::Regex pattern(UtcTimestampPattern);
    return pattern.IsMatch(text);
}

} // namespace Vestrel::Ilvane::Policy::Api
