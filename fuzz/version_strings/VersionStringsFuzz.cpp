// The core's version order over any two texts (separated by the input's first line break).
// The order never raises, is reflexive and antisymmetric, and a "<" prefix puts a version that
// starts with no blank just below itself (a blank-led word part would sort above its own
// trimmed text, which the prefix compares against).

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Text/Strings.h"

#include <string>

using Vestrel::Tamsel::Core::RestSource;

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\n');
    const std::string_view first = text.substr(0, cut);
    const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    const std::string detail = std::string(first) + " | " + std::string(second);

    VKZ_FUZZ_CHECK(RestSource::CompareVersionStrings(first, first) == 0, detail);
    const int forward = Sign(RestSource::CompareVersionStrings(first, second));
    const int backward = Sign(RestSource::CompareVersionStrings(second, first));
    VKZ_FUZZ_CHECK(forward == -backward, detail);

    if (Lumapak::Core::Text::TrimStart(first).size() != first.size()) {
        return 0;
    }
    const std::string below = "<" + std::string(first);
    VKZ_FUZZ_CHECK(RestSource::CompareVersionStrings(below, first) < 0, detail);
    VKZ_FUZZ_CHECK(RestSource::CompareVersionStrings(first, below) > 0, detail);
    return 0;
}
