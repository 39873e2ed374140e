/*
 * Turns a source list and its records into one line of readable text, with absent fields printed
 * as empty.
 */
#include "Lumapak/PackageEngine/WinGet/TamselSourcesResponse.h"

namespace Lumapak::PackageEngine::WinGet {

std::string TamselSourceRecord::ToString() const {
    return "TamselSourceRecord { Name = " + Name.value_or("") + ", Arg = " + Arg.value_or("") + " }";
}

std::string TamselSourcesResponse::ToString() const {
    std::string sources;
    // An absent list prints as nothing and an empty one as [], which keeps the two apart.
    if (Sources) {
        sources = "[";
        for (std::size_t i = 0; i < Sources->size(); ++i) {
            sources += (i == 0 ? "" : ", ") + (*Sources)[i].ToString();
        }
        sources += "]";
    }
    return "TamselSourcesResponse { Sources = " + sources + " }";
}

} // namespace Lumapak::PackageEngine::WinGet
