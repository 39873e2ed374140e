/*
 * Treats an absent text and one that trims to nothing as equally blank.
 */
#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Vestrel::Tamsel::Core {

bool IsNullOrWhiteSpace(const Text& text) { return !text || Lumapak::Core::Text::Trim(*text).empty(); }

} // namespace Vestrel::Tamsel::Core
