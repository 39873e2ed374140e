/*
 * Compares and searches UTF-8 text by a culture's rules without regard to case, using ICU
 * collators. Each thread keeps its own collators by culture name, and both the comparison and the
 * search get theirs from CollatorOf. When ICU has no collator or reports an error, they fall back
 * to the culture-independent functions, so callers get an answer either way.
 */
#include "Lumapak/Core/Text/CultureCompare.h"

#include "IcuText.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ThreadSlot.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>

namespace Lumapak::Core::Text {

namespace {

// The calling thread's collator of a culture (a collator is not safe across threads; building one
// loads its rules, so it is kept); none when ICU has no collation data for it.
icu::Collator* CollatorOf(std::string_view cultureName) {
    static Platform::PerThread<std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>>> kept;
    auto& collators = kept.Get();
    auto it = collators.find(cultureName);
    if (it == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(Detail::LocaleOf(cultureName), status));
        if (U_FAILURE(status)) {
            // The null is stored as well, so a culture that failed once is not tried again on this
            // thread.
            made.reset();
        } else {
            // Secondary strength ignores case but keeps accents apart: "a" equals "A" and differs
            // from "á".
            made->setStrength(icu::Collator::SECONDARY);
        }
        it = collators.emplace(std::string(cultureName), std::move(made)).first;
    }
    return it->second.get();
}

// Reduces a result to -1, 0 or 1, so ICU and the fallback return the same range: 5 becomes 1, -3
// becomes -1.
int Sign(int value) { return (value > 0) - (value < 0); }

} // namespace

int CompareIgnoreCase(std::string_view a, std::string_view b, std::string_view cultureName) {
    if (auto* collator = CollatorOf(cultureName)) {
        UErrorCode status = U_ZERO_ERROR;
        const auto order =
            collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
        if (U_SUCCESS(status)) {
            return Sign(static_cast<int>(order));
        }
    }
    return Sign(CompareOrdinalIgnoreCase(a, b));
}

int CompareCurrentCultureIgnoreCase(std::string_view a, std::string_view b) {
    return CompareIgnoreCase(a, b, CurrentCultureName());
}

bool ContainsCultureIgnoreCase(std::string_view text, std::string_view needle, std::string_view cultureName) {
    // Answered up front because StringSearch rejects an empty pattern with an error.
    if (needle.empty()) {
        return true;
    }
    // StringSearch takes a rule-based collator. The cast gives null both for another kind and for
    // a missing collator, and either leads to the fallback below.
    if (auto* collator = dynamic_cast<icu::RuleBasedCollator*>(CollatorOf(cultureName))) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString pattern = Detail::FromUtf8(needle);
        const icu::UnicodeString target = Detail::FromUtf8(text);
        icu::StringSearch search(pattern, target, collator, nullptr, status);
        if (U_SUCCESS(status)) {
            const auto found = search.first(status);
            // The search reports errors separately from the constructor, so the status is checked
            // again before the position is trusted.
            if (U_SUCCESS(status)) {
                return found != USEARCH_DONE;
            }
        }
    }
    return ContainsIgnoreCase(text, needle);
}

bool ContainsCurrentCultureIgnoreCase(std::string_view text, std::string_view needle) {
    return ContainsCultureIgnoreCase(text, needle, CurrentCultureName());
}

} // namespace Lumapak::Core::Text
