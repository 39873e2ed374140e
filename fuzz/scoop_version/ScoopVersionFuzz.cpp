// Scoop's version order over any pair of texts: it never raises, a text is the same version as
// itself, and the order is antisymmetric (x against y is the reverse of y against x, and unordered
// both ways alike). Transitivity holds only for dotted numbers: Scoop's own order is not
// transitive once letters take part (1-b < 1-beta < 1 < 1-b, as a pre-release word only counts
// where one version runs out; 2 < 10 < 1é < 2 outside ASCII), and the manager keeps that order.
// So three dotted-number texts made from the input's last bytes are checked for it: when x is
// older than y and y older than z, x is older than z.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/Scoop/ScoopVersion.h"

#include <algorithm>
#include <array>
#include <string>

using Lumapak::PackageEngine::Scoop::ScoopVersion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader input(data, size);
    const auto x = input.Text();
    const auto y = input.Rest();
    const auto xy = ScoopVersion::Compare(x, y, '-');
    const auto yx = ScoopVersion::Compare(y, x, '-');
    VKZ_FUZZ_CHECK(xy.has_value() == yx.has_value(), x + " / " + y);
    VKZ_FUZZ_CHECK(!xy || *xy == -*yx, x + " / " + y);
    VKZ_FUZZ_CHECK(ScoopVersion::Compare(x, x, '-') == 0, x);
    for (const auto& part : ScoopVersion::Split(x, '-')) {
        VKZ_FUZZ_CHECK(!part.Text.empty() && part.Text.find('-') == std::string::npos, x);
    }

    // Three texts over digits and dots from the rest of the input, cut at every byte 0xFF.
    std::array<std::string, 3> dotted;
    std::size_t which = 0;
    for (const char c : y) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0xFF) {
            which = std::min<std::size_t>(which + 1, 2);
            continue;
        }
        dotted[which] += "0123456789.."[byte % 12];
    }
    const auto older = [](const std::string& a, const std::string& b) {
        const auto order = ScoopVersion::Compare(a, b, '-');
        return order && *order > 0;
    };
    const auto& [a, b, c] = dotted;
    VKZ_FUZZ_CHECK(!(older(a, b) && older(b, c)) || older(a, c), a + " / " + b + " / " + c);
    VKZ_FUZZ_CHECK(!(older(c, b) && older(b, a)) || older(c, a), a + " / " + b + " / " + c);
    return 0;
}
