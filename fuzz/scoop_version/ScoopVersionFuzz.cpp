// Scoop's version order over any pair of texts: it never raises, a text is the same version as
// itself, and the order is antisymmetric (x against y is the reverse of y against x, and unordered
// both ways alike). Transitivity is not checked: Scoop's own order is not transitive once a part
// mixes digits with letters outside ASCII (2 < 10 < 1é < 2), and the manager keeps that order.

#include "FuzzSupport.h"

#include "Lumapak/PackageEngine/Scoop/ScoopVersion.h"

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
    return 0;
}
