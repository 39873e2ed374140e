/*
 * Renders a scan result as one line of text. A collection that is absent prints as null, while a
 * present one prints only its size, so an empty one reads "0 items" and the two stay
 * distinguishable.
 */
#include "Lumapak/PackageEngine/PackageLoader/CompletedPackageScan.h"

#include "Lumapak/Core/Text/Formats.h"

namespace Lumapak::PackageEngine::PackageLoader {

std::string CompletedPackageScan::ToString() const {
    const auto count = [](const auto& collection) {
        return collection ? std::to_string(collection->size()) + " items" : std::string("null");
    };
    return "CompletedPackageScan { Packages = " + count(Packages) +
           ", CompletedUtc = " + Core::Text::FormatRoundTripUtc(CompletedUtc) +
           ", SucceededManagers = " + count(SucceededManagers) +
           ", StartGeneration = " + std::to_string(StartGeneration) + " }";
}

} // namespace Lumapak::PackageEngine::PackageLoader
