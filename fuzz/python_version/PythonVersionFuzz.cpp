// PEP 440 versions and specifiers over any text. The input is a specifier, a line break, and two
// candidate versions separated by another. Parsing never raises; the order is a total order that
// equal versions hash alike under; a clause set that parses accepts only valid candidates.

#include "FuzzSupport.h"

#include "Lumapak/Core/Versions/PythonVersion.h"
#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

using Lumapak::Core::Versions::PythonVersion;
using Lumapak::Core::Versions::PythonVersionSpecifier;

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

std::string_view NextLine(std::string_view& text) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view specifierText = NextLine(text);
    const std::string_view firstText = NextLine(text);
    const std::string_view secondText = text;

    PythonVersion a;
    PythonVersion b;
    const bool aValid = PythonVersion::TryParse(firstText, a);
    PythonVersion::TryParse(secondText, b);
    VKZ_FUZZ_CHECK(aValid == a.IsValid(), std::string(firstText));
    VKZ_FUZZ_CHECK(!aValid || a.Original() == std::string(firstText), std::string(firstText));

    VKZ_FUZZ_CHECK(a.CompareTo(a) == 0, std::string(firstText));
    VKZ_FUZZ_CHECK(Sign(a.CompareTo(b)) == -Sign(b.CompareTo(a)),
                   std::string(firstText) + " | " + std::string(secondText));
    if (a.CompareTo(b) == 0) {
        VKZ_FUZZ_CHECK(a.GetHashCode() == b.GetHashCode(), std::string(firstText) + " | " + std::string(secondText));
    }
    PythonVersion again;
    PythonVersion::TryParse(a.ToString(), again);
    VKZ_FUZZ_CHECK(!aValid || again.CompareTo(a) == 0, std::string(firstText));

    PythonVersionSpecifier specifier;
    const bool parsed = PythonVersionSpecifier::TryParse(specifierText, specifier);
    VKZ_FUZZ_CHECK(parsed == specifier.IsValid(), std::string(specifierText));
    for (const auto& clause : specifier.Clauses()) {
        (void)clause.ToString();
    }
    const bool satisfied = specifier.IsSatisfiedBy(a);
    VKZ_FUZZ_CHECK(!satisfied || (parsed && aValid), std::string(specifierText) + " | " + std::string(firstText));
    (void)specifier.IsSatisfiedBy(b);
    return 0;
}
