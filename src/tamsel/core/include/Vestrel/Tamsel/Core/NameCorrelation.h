#pragma once
// The last chance of an installed program that no identity matched in the catalogue: its display
// name against the names of a search's results.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

class NameCorrelation {
public:
    // The one result that fits the installed program best, unchanged; none for an MSIX package
    // (local id "msix\..." in any ASCII case), when nothing fits, or when the two best fits score
    // the same. A result scores 1000 when its Id equals the local id (ignoring case), else 900 when
    // a name candidate's key equals its name's key, else (only with `allowPartial`) 700 when its
    // key has at least 6 characters and the installed name's key contains it; plus 100 when the
    // lower-cased installed name begins with the lower-cased result name, else 50 when it contains it.
    static std::optional<SearchMatch> CorrelateInstalledPackage(const InstalledPackage& installed,
                                                                const std::vector<SearchMatch>& results,
                                                                bool allowPartial);

    // The ASCII letters and digits of the text, lower-cased.
    static std::string NormalizeCorrelationName(std::string_view text);

    // The trimmed name, then (when different) its leading words: the part before the first " (",
    // split at spaces, up to the first word after the first that is x64, x86 or arm64 (brackets
    // and case aside) or holds a digit.
    static std::vector<std::string> CorrelationNameCandidates(std::string_view name);
};

} // namespace Vestrel::Tamsel::Core
