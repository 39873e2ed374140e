// The reading of a translation file over any text: it is a table of translations or an
// InvalidDataError, never another failure.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Language/LanguageEngine.h"

using Lumapak::Core::InvalidDataError;
using Lumapak::Core::Language::LanguageEngine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto table = LanguageEngine::ParseLanguageEntries(text, "Assets/Languages/lang_fuzz.json");
        (void)table;
    } catch (const InvalidDataError&) {
    }
    return 0;
}
